import QtQuick 2.15
import QtQuick.Controls 2.15

// Image-processing and advanced panels: the page corrections of the property JSON.
Item {
    id: ip
    property var w
    property bool showAdvanced: false
    property bool tall: w.height > 720
    property bool autoRotateWasEnabled: true
    implicitHeight: showAdvanced ? adPanel.implicitHeight : ipPanel.implicitHeight
    property alias cboAutoCrop: cboAutoCrop
    property alias cboDeskew: cboDeskew
    property alias cboRemoveBlankPage: cboRemoveBlankPage
    property alias cboMultifeed: cboMultifeed
    property alias sliderBrightness: sliderBrightness
    property alias sliderContrast: sliderContrast
    property alias sliderBorderfill: sliderBorderfill
    property alias cboRemovePunchhole: cboRemovePunchhole
    property alias cboReadHeadEnhance: cboReadHeadEnhance
    property alias cboAutoEnhance: cboAutoEnhance
    property alias cboAutoRotate: cboAutoRotate
    property alias cboCoverDetect: cboCoverDetect
    property alias chkStapleSplit: chkStapleSplit
    property alias cboBinding: cboBinding
    property alias cboDirection: cboDirection

    function t(x) { return qsTranslate("Popup", x) }
    readonly property var onOff: [t("Disable"), t("Enable")]

    // Appends this panel's keys to the settings of the property JSON.
    function fill(s) {
        s.swcrop = cboAutoCrop.currentIndex === 1;
        s.swdeskew = cboDeskew.currentIndex === 1;
        s.removeBlank = cboRemoveBlankPage.currentIndex === 1;
        s.multifeed = cboMultifeed.currentIndex === 1;
        s.brightness = Math.round(sliderBrightness.value);
        s.contrast = Math.round(sliderContrast.value);
        s.borderfill = Math.round(sliderBorderfill.value);
        s.punchhole = cboRemovePunchhole.currentIndex === 1;
        s.redhead = cboReadHeadEnhance.currentIndex === 1;
        s.autorotate = cboAutoRotate.currentIndex === 1;
        s.autoenhance = cboAutoEnhance.currentIndex === 1;
        s.stapleSplit = chkStapleSplit.checked;
        s.stapleVertical = cboDirection.currentIndex === 1;
        s.binding = cboBinding.currentIndex + 1;
    }

    // This panel's part of a template data string.
    function templateValues() {
        return "&swcrop&" + cboAutoCrop.currentIndex + "&swdeskew&" + cboDeskew.currentIndex
            + "&removeBlankpage&" + cboRemoveBlankPage.currentIndex + "&multifeed&" + cboMultifeed.currentIndex
            + "&brightness&" + Math.round(sliderBrightness.value) + "&contrast&" + Math.round(sliderContrast.value)
            + "&borderfill&" + Math.round(sliderBorderfill.value)
            + "&removePunchHole&" + cboRemovePunchhole.currentIndex + "&redHead&" + cboReadHeadEnhance.currentIndex
            + "&autoEnhance&" + cboAutoEnhance.currentIndex;
    }

    // Template values read into the scan panel's token list.
    function tokenOf(tokens, key) {
        for (var i = 0; i + 1 < tokens.length; ++i) if (tokens[i] === key) return tokens[i + 1];
        return undefined;
    }
    function setIndex(box, tokens, key) {
        var v = parseInt(tokenOf(tokens, key), 10);
        if (!isNaN(v) && v >= 0 && v < box.count) box.currentIndex = v;
    }
    function setValue(slider, tokens, key) {
        var v = parseInt(tokenOf(tokens, key), 10);
        if (!isNaN(v)) slider.value = v;
    }
    function applyIP(tokens) {
        setIndex(cboAutoCrop, tokens, "swcrop"); setIndex(cboDeskew, tokens, "swdeskew");
        setIndex(cboRemoveBlankPage, tokens, "removeBlankpage"); setIndex(cboMultifeed, tokens, "multifeed");
        setValue(sliderBrightness, tokens, "brightness"); setValue(sliderContrast, tokens, "contrast");
        setValue(sliderBorderfill, tokens, "borderfill");
    }
    function applyAD(tokens) {
        setIndex(cboRemovePunchhole, tokens, "removePunchhole");
        var red = parseInt(tokenOf(tokens, "redHead"), 10);
        if (red === 0 || red === 1) setRedHead(red);
        setIndex(cboAutoEnhance, tokens, "autoEnhance");
    }

    function defaults() {
        cboAutoCrop.currentIndex = 1; cboDeskew.currentIndex = 1; cboRemoveBlankPage.currentIndex = 1;
        cboMultifeed.currentIndex = 0; sliderBrightness.value = 0; sliderContrast.value = 0; sliderBorderfill.value = 2;
        cboRemovePunchhole.currentIndex = 0; setRedHead(0);
    }

    function setRedHead(i) {
        cboReadHeadEnhance.currentIndex = i;
        if (i === 0) { cboAutoEnhance.enabled = true; cboAutoEnhance.currentIndex = 1; }
        else { cboAutoEnhance.currentIndex = 0; cboAutoEnhance.enabled = false; }
    }

    Connections {
        target: w
        function onSig_scanModeColor() { cboReadHeadEnhance.enabled = true }
        function onSig_scanModeGray_Lineart() { ip.setRedHead(0); cboReadHeadEnhance.enabled = false }
        function onCover_cbo_visibleChanged() { cboCoverDetect.currentIndex = w.cover_cbo_visible ? 1 : 0 }
    }

    component Lbl: Text { width: 120; height: 25; verticalAlignment: Text.AlignVCenter; font.pixelSize: 13; minimumPixelSize: 7; fontSizeMode: Text.Fit }
    component Box: ComboBox { width: 130; height: 25; font.pixelSize: 12 }

    Column {
        id: ipPanel
        objectName: "ipPanel"
        visible: !ip.showAdvanced
        enabled: !ip.showAdvanced
        width: parent.width
        spacing: ip.tall ? 30 : 10
        Row { Lbl { text: ip.t("AutoCrop:") } Box { id: cboAutoCrop; objectName: "cboAutoCrop"; model: ip.onOff; currentIndex: 1; Accessible.name: ip.t("AutoCrop:") } }
        Row { Lbl { text: ip.t("AutoDeskew:") } Box { id: cboDeskew; objectName: "cboDeskew"; model: ip.onOff; currentIndex: 1; Accessible.name: ip.t("AutoDeskew:") } }
        Row { Lbl { text: ip.t("RemoveBlankPage:") } Box { id: cboRemoveBlankPage; objectName: "cboRemoveBlankPage"; model: ip.onOff; currentIndex: 1; Accessible.name: ip.t("RemoveBlankPage:") } }
        Row { Lbl { text: ip.t("MultifeedDetect:") } Box { id: cboMultifeed; objectName: "cboMultifeed"; model: ip.onOff; currentIndex: 0; Accessible.name: ip.t("MultifeedDetect:") } }
        Column {
            Lbl { width: 250; text: ip.t("Brightness:") + " " + Math.round(sliderBrightness.value) }
            Slider { id: sliderBrightness; objectName: "sliderBrightness"; width: 250; height: ip.tall ? 40 : 25; from: -100; to: 100; stepSize: 1; value: 0; Accessible.name: ip.t("Brightness:") }
        }
        Column {
            Lbl { width: 250; text: ip.t("Contrast:") + " " + Math.round(sliderContrast.value) }
            Slider { id: sliderContrast; objectName: "sliderContrast"; width: 250; height: ip.tall ? 40 : 25; from: -100; to: 100; stepSize: 1; value: 0; Accessible.name: ip.t("Contrast:") }
        }
        Column {
            Lbl { width: 250; text: ip.t("Borderfill:") + " " + Math.round(sliderBorderfill.value) + "mm" }
            Slider { id: sliderBorderfill; objectName: "sliderBorderfill"; width: 250; height: ip.tall ? 40 : 25; from: 0; to: 10; stepSize: 1; value: 2; Accessible.name: ip.t("Borderfill:") }
        }
    }

    Column {
        id: adPanel
        objectName: "advancedPanel"
        visible: ip.showAdvanced
        enabled: ip.showAdvanced
        width: parent.width
        spacing: ip.tall ? 20 : 8
        Row { Lbl { text: ip.t("RemovePunchhole:") } Box { id: cboRemovePunchhole; objectName: "cboRemovePunchhole"; model: ip.onOff; Accessible.name: ip.t("RemovePunchhole:") } }
        Row { Lbl { text: ip.t("RedHeadEnhance:") } Box { id: cboReadHeadEnhance; objectName: "cboReadHeadEnhance"; model: ip.onOff; Accessible.name: ip.t("RedHeadEnhance:"); onActivated: ip.setRedHead(index) } }
        Row { Lbl { text: ip.t("Document Type:") } Box { id: cboAutoEnhance; objectName: "cboAutoEnhance"; model: [ip.t("Not Apply"), ip.t("Auto")]; currentIndex: 1; Accessible.name: ip.t("Document Type:") } }
        Row { Lbl { text: ip.t("AutoRotate:") } Box { id: cboAutoRotate; objectName: "cboAutoRotate"; model: ip.onOff; currentIndex: 1; Accessible.name: ip.t("AutoRotate:") } }
        Row { Lbl { text: ip.t("CoverDetect:") } Box { id: cboCoverDetect; objectName: "cboCoverDetect"; model: ip.onOff; currentIndex: 0; enabled: w.cover_cbo_visible; Accessible.name: ip.t("CoverDetect:")
                onCurrentIndexChanged: w.coverDetect_value = currentIndex === 1 } }
        CheckBox {
            id: chkStapleSplit
            objectName: "chkStapleSplit"
            text: ip.t("Staple Split")
            onToggled: {
                if (checked) { ip.autoRotateWasEnabled = cboAutoRotate.enabled; cboAutoRotate.currentIndex = 0; cboAutoRotate.enabled = false; }
                else cboAutoRotate.enabled = ip.autoRotateWasEnabled;
            }
        }
        Box { id: cboBinding; objectName: "cboBinding"; width: 250; enabled: chkStapleSplit.checked; model: [ip.t("Binding left"), ip.t("Binding right")]; Accessible.name: ip.t("Binding left") }
        Box { id: cboDirection; objectName: "cboDirection"; width: 250; enabled: chkStapleSplit.checked; model: [ip.t("Paper placed horizontally"), ip.t("Paper placed vertically")]; Accessible.name: ip.t("Paper placed horizontally") }
    }
}
