import QtQuick 2.15
import QtTest 1.15
import "../../qml" as Doc

// Rules between the image-processing controls and the keys they give.
TestCase {
    name: "IPSettingTab"
    when: windowShown
    width: 400; height: 700

    Item {
        id: fakeMain
        height: 700
        property bool cover_cbo_visible: false
        property bool coverDetect_value: true
        signal sig_scanModeColor()
        signal sig_scanModeGray_Lineart()
    }
    Doc.IPSettingTab { id: ip; w: fakeMain; width: 300; height: 300 }

    function init() { ip.showAdvanced = true }

    function keys() { var s = {}; ip.fill(s); return s; }

    function test_defaults() {
        var s = keys();
        compare([s.swcrop, s.swdeskew, s.removeBlank, s.multifeed, s.brightness, s.contrast, s.borderfill],
                [true, true, true, false, 0, 0, 2]);
        compare([s.punchhole, s.redhead, s.autorotate, s.autoenhance, s.stapleSplit], [false, false, true, true, false]);
    }

    function test_redHeadAgainstDocumentType() {
        fakeMain.sig_scanModeColor();
        ip.setRedHead(1);
        compare(keys().autoenhance, false);
        verify(!ip.cboAutoEnhance.enabled);
        // Gray mode turns red-head enhancement off and gives Document Type back.
        fakeMain.sig_scanModeGray_Lineart();
        compare(ip.cboReadHeadEnhance.currentIndex, 0);
        verify(!ip.cboReadHeadEnhance.enabled);
        verify(ip.cboAutoEnhance.enabled);
        compare(keys().autoenhance, true);
        fakeMain.sig_scanModeColor();
        verify(ip.cboReadHeadEnhance.enabled);
    }

    function test_stapleSplitTakesAutoRotate() {
        ip.chkStapleSplit.toggle();
        ip.chkStapleSplit.toggled();
        verify(ip.cboBinding.enabled && ip.cboDirection.enabled);
        verify(!ip.cboAutoRotate.enabled);
        compare(keys().autorotate, false);
        ip.chkStapleSplit.toggle();
        ip.chkStapleSplit.toggled();
        verify(ip.cboAutoRotate.enabled);
        compare(ip.cboAutoRotate.currentIndex, 0);
        verify(!ip.cboBinding.enabled);
    }

    function test_coverDetectFollowsScanner() {
        fakeMain.cover_cbo_visible = true;
        compare(ip.cboCoverDetect.currentIndex, 1);
        verify(ip.cboCoverDetect.enabled);
        compare(fakeMain.coverDetect_value, true);
        fakeMain.cover_cbo_visible = false;
        compare(ip.cboCoverDetect.currentIndex, 0);
        verify(!ip.cboCoverDetect.enabled);
        compare(fakeMain.coverDetect_value, false);
    }
}
