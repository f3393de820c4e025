import QtQuick 2.15
import QtQuick.Controls 2.15
import BackEnd 1.0
import "logic.js" as Logic

// Right-hand area: device box, reload, the three setting tabs and their panels.
Rectangle {
    id: setrec
    property var w: root
    // Device keys of the scanners that offer cover detection (configuration).
    property var coverDetectScanners: typeof coverDetectModels !== "undefined" ? coverDetectModels : ["R8KX", "R8PX"]
    property string scanner_name_forMapped: ""
    property alias cboDevice: cboDevice
    property alias scanTab: scanTab
    signal getDeviceKey()
    signal getDeviceReload()

    BackEnd { id: backEnd }
    ListModel { id: deviceModel }

    function readList(kind, creating) {
        deviceModel.clear();
        var list = String(backEnd.devicelist);
        var names = list === "" ? [""] : list.split(",");
        var found = false;
        for (var i = 0; i < names.length; ++i) {
            var e = names[i];
            var key = Logic.deviceKeyOf(e);
            if (key === "") {
                found = false;
                w.deviceKey = "";
                if (kind !== "scanner_close") w.showMsgDialog(2, -3);
                continue;
            }
            if (e.split("-")[0] === "MN4471Device" && (creating || scanner_name_forMapped === "")) scanner_name_forMapped = e;
            w.deviceKey_setrec = key;
            if (coverDetectScanners.indexOf(key) >= 0) w.cover_cbo_visible = true;
            else if (creating) w.cover_cbo_visible = false;
            var cap = String(readDeviceCapJSON.readDeviceCap(key));
            if (cap === "noDeviceMatch") { w.showMsgDialog(2, -4); continue; }
            if (cap === "noDeviceCap") { w.showMsgDialog(2, -9); continue; }
            if (cap === "deviceCapFileCorruption") { w.showMsgDialog(2, -1); continue; }
            var t = cap.split("&");
            var friendly = key;
            for (var k = 0; k + 1 < t.length; ++k) if (t[k] === "deviceFriendlyName") { friendly = t[k + 1]; break; }
            if (t.indexOf("noDeviceMatch") >= 0) w.showMsgDialog(2, -4);
            found = true;
            w.scanner_name = names[0];
            deviceModel.append({ "text": friendly, "value": key, "scanner_name": e });
            cboDevice.currentIndex = 0;
            w.deviceKey_setrec = deviceModel.get(0).value;
            if (creating) getDeviceKey();
        }
        if (deviceModel.count > 0) w.cover_cbo_visible = coverDetectScanners.indexOf(deviceModel.get(0).value) >= 0;
        BackEnd_CPP.init();
        if (w.scanner_name !== "") BackEnd_CPP.openScanner(w.scanner_name);
        console.log("device ready:", w.scanner_name);
        return found;
    }

    function fun_reload(kind) {
        w.scanner_name = "";
        w.cover_cbo_visible = false;
        BackEnd_CPP.deInit();
        if (readList(kind, false)) getDeviceReload();
    }

    function chooseDevice(index) {
        BackEnd_CPP.closeScanner();
        BackEnd_CPP.deInit();
        var e = deviceModel.get(index);
        var key = e ? e.value : "";
        w.deviceKey_setrec = key;
        w.cover_cbo_visible = coverDetectScanners.indexOf(key) >= 0;
        // Each entry opens its own scanner (a mapped one too).
        w.scanner_name = key !== "" ? e.scanner_name : "";
        if (key !== "") getDeviceKey();
        BackEnd_CPP.init();
        if (w.scanner_name !== "") BackEnd_CPP.openScanner(w.scanner_name);
        console.log("device ready:", w.scanner_name);
    }

    Connections {
        target: myEditJsonObject
        function onSig_scannerClose() { w.showMsgDialog(2, 12); setrec.fun_reload("scanner_close") }
        function onSig_scannerOpen() { w.showMsgDialog(2, 13); setrec.fun_reload() }
    }

    ComboBox {
        id: cboDevice
        objectName: "cboDevice"
        x: 8; y: 8
        width: 225; height: 30
        model: deviceModel
        textRole: "text"
        Accessible.name: qsTranslate("Popup", "Device")
        ToolTip.visible: hovered && displayText !== ""
        ToolTip.text: displayText
        onActivated: setrec.chooseDevice(index)
    }
    TextButton {
        id: btnReload
        objectName: "btnReload"
        anchors.left: cboDevice.right; anchors.leftMargin: 5; y: 8
        width: 54; height: 30
        text: qsTranslate("Popup", "reload")
        onClicked: setrec.fun_reload()
    }
    Row {
        id: tabBar
        x: 8; anchors.top: cboDevice.bottom; anchors.topMargin: 5
        height: 30
        spacing: 4
        Repeater {
            model: [["Scan_Setting", 0], ["Export_Setting", 1], ["Setting", 2]]
            TabButton {
                objectName: "tab" + modelData[0]
                width: 90; height: 25
                padding: 2
                text: qsTranslate("Popup", modelData[0])
                checked: scanTab.panel === modelData[1]
                onClicked: scanTab.panel = modelData[1]
            }
        }
    }
    ScanSettingTab {
        id: scanTab
        anchors.top: tabBar.bottom
        anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
        anchors.margins: 8
        setrec: setrec
    }

    Component.onCompleted: readList("", true)
}
