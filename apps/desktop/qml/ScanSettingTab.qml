import QtQuick 2.15
import QtQuick.Controls 2.15
import Qt.labs.platform 1.1 as Platform
import "logic.js" as Logic

// Scan, export and setting panels, the templates and the property JSON.
Item {
    id: tab
    property var w: root
    property var setrec
    property int panel: 0
    property string scanTypeState: ""
    property int quickScan_bool: 0
    property var split_templateData: []
    property var resolutionList: []
    property bool tall: w.height > 720
    property alias ip: ipTab
    property alias cboScanType: cboScanType
    property alias cboScanMode: cboScanMode
    property alias cboResolution: cboResolution
    property alias cboPaperSize: cboPaperSize
    property alias cboSleep: cboSleep
    property alias chkSleep: chkSleep
    property alias exportPanel: exportPanel
    signal sig_btnScanWrite_IP()
    signal sig_btnScanWrite_AD()
    signal templateDataReadForIP()
    signal templateDataReadForAD()
    signal templateDataReadForExport()

    readonly property var scanTypeChoices: ({
        "ADF": ["ADF Front", "ADF Back", "ADF Duplex"],
        "flatBed": ["Flatbed Reflective"],
        "ADF_flatBed": ["ADF Front", "ADF Back", "ADF Duplex", "Flatbed Reflective"]
    })

    function tokenValue(tokens, key) {
        for (var i = 0; i + 1 < tokens.length; ++i) if (tokens[i] === key) return tokens[i + 1];
        return undefined;
    }

    function applyCapability(cap) {
        var t = String(cap).split("&");
        if (t.indexOf("noDeviceMatch") >= 0) w.showMsgDialog(2, -4);
        var flag = tokenValue(t, "sourceFlag");
        scanTypeState = flag === "4" ? "flatBed" : (flag === "5" ? "ADF_flatBed" : "ADF");
        w.bool_isFlatbed = flag === "4";
        w.bool_isFlatbed_ADF = flag === "5";
        var dpi = tokenValue(t, "dpiList");
        resolutionList = dpi ? dpi.split(",") : [];
        cboResolution.model = resolutionList;
        cboResolution.currentIndex = -1;
        var paper = tokenValue(t, "paperSizeList");
        var papers = paper ? paper.split(",") : [];
        if (papers.length > 0 && papers[0] === "disable") { cboPaperSize.model = ["AutoSize"]; cboPaperSize.enabled = false; }
        else { cboPaperSize.model = papers; cboPaperSize.enabled = true; }
        return t;
    }

    function start_setting() {
        w.deviceKey = w.deviceKey_setrec;
        var cap = readDeviceCapJSON.readDeviceCap(w.deviceKey);
        var t = applyCapability(cap);
        cboScanType.currentIndex = scanTypeState === "flatBed" ? 0 : 2;
        if (tokenValue(t, "color_mode") === "7") { cboScanMode.currentIndex = 2; w.sig_scanModeColor(); }
        cboResolution.currentIndex = resolutionList.indexOf("300");
        cboPaperSize.currentIndex = cboPaperSize.count - 1;
    }

    Connections {
        target: tab.setrec
        function onGetDeviceKey() { tab.start_setting() }
        function onGetDeviceReload() { tab.start_setting() }
    }

    // Rows 1 to 12 of the property JSON are gathered here, the rest from the image-processing tab.
    function settings(command) {
        if (command !== "quickScan" && quickScan_bool === 0) {
            var r = BackEnd_CPP.isJpegtransfer(w.scanner_name.split(" ")[1] || "");
            if (r === 1) w.imagetype = "jpg"; else if (r === 0) w.imagetype = "pnm";
        }
        var side = w.front_scantype_insert ? "front" : (w.back_scantype_insert ? "back" : (w.duplex_scantype_insert ? "duplex" : ""));
        var s = {
            command: quickScan_bool === 1 ? "quickScan" : command,
            home: BackEnd_CPP.getUserHomePathForUi(), imagetype: w.imagetype,
            powerSave: parseInt(cboSleep.currentValue),
            scanTypeState: scanTypeState, scanTypeIndex: cboScanType.currentIndex, insertSide: side,
            modeIndex: cboScanMode.currentIndex,
            resolution: cboResolution.currentIndex >= 0 ? cboResolution.currentText : "",
            paperEnabled: cboPaperSize.enabled, paper: cboPaperSize.currentText,
            exportQuality: exportPanel.quality
        };
        quickScan_bool = 0;
        ipTab.fill(s);
        return s;
    }
    function scan_setting(command) { w.scan_parameter = Logic.propertyJson(settings(command)); }

    function templateData() {
        return "scanType&" + cboScanType.currentIndex + "&mode&" + cboScanMode.currentIndex
            + "&resolution&" + cboResolution.currentIndex + "&paperSize&" + cboPaperSize.currentIndex
            + "&templateName&" + cboTemplate.editText + ipTab.templateValues();
    }

    function saveTemplate() {
        if (w.deviceKey === "") { w.showMsgDialog(2, -11); return; }
        if (cboTemplate.currentIndex < 0) return;
        myEditJsonObject.editJSONdata(w.deviceKey, w.deviceKey + "_" + cboTemplate.currentIndex + ".json", templateData());
        w.showMsgDialog(2, 11);
    }

    function saveTemplateIndex() {
        if (w.deviceKey !== "") myEditJsonObject.editTemplateIndexJson(w.templateIndexforCloing, w.deviceKey);
    }

    Connections {
        target: w
        function onSig_btnstatus_scan() {
            tab.saveTemplateIndex();
            w.insert_append_scan = "append";
            tab.scan_setting("append");
            w.scan_sdk("append");
        }
    }
    Connections {
        target: myEditJsonObject
        function onCppsigInsertScan() { tab.scan_setting("insert"); w.scan_sdk("insert"); }
    }

    function fitText(t) { return qsTranslate("Popup", t) }

    component Label_: Text { width: 65; height: 25; verticalAlignment: Text.AlignVCenter; font.pixelSize: 13; minimumPixelSize: 7; fontSizeMode: Text.Fit }

    ScrollView {
        id: scanScroll
        anchors.fill: parent
        visible: tab.panel === 0
        enabled: visible
        clip: true
        contentWidth: availableWidth
        contentHeight: tall ? 795 : 500
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        Column {
            id: scanPanel
            objectName: "scanPanel"
            width: scanScroll.availableWidth
            spacing: tab.tall ? 20 : 10
            Row {
                spacing: 5
                Label_ { text: tab.fitText("Template:") }
                ComboBox { id: cboTemplate; objectName: "cboTemplate"; width: 130; height: 25; font.pixelSize: 12; editable: true
                    model: ["Template1", "Template2", "Template3", "Template4", "Template5", "Template6", "Template7", "Template8", "Template9"]
                    onActivated: w.templateIndexforCloing = index
                    Accessible.name: tab.fitText("Template:") }
                TextButton { width: 50; height: 25; text: tab.fitText("Save"); onClicked: tab.saveTemplate() }
            }
            Row {
                spacing: 5
                Label_ { text: tab.fitText("ScanType:") }
                ComboBox { id: cboScanType; objectName: "cboScanType"; width: 130; height: 25; font.pixelSize: 12
                    model: (tab.scanTypeChoices[tab.scanTypeState] || []).map(function (c) { return tab.fitText(c) })
                    Accessible.name: tab.fitText("ScanType:") }
            }
            Row {
                spacing: 5
                Label_ { text: tab.fitText("ScanMode:") }
                ComboBox { id: cboScanMode; objectName: "cboScanMode"; width: 130; height: 25; font.pixelSize: 12
                    model: [tab.fitText("Lineart"), tab.fitText("Gray"), tab.fitText("Color")]
                    Accessible.name: tab.fitText("ScanMode:")
                    onActivated: if (index === 2) w.sig_scanModeColor(); else w.sig_scanModeGray_Lineart() }
            }
            Row {
                spacing: 5
                Label_ { text: tab.fitText("Resolution:") }
                ComboBox { id: cboResolution; objectName: "cboResolution"; width: 130; height: 25; font.pixelSize: 12; model: []; currentIndex: -1
                    Accessible.name: tab.fitText("Resolution:") }
                Label_ { width: 30; text: "dpi" }
            }
            Row {
                spacing: 5
                Label_ { text: tab.fitText("PaperSize:") }
                ComboBox { id: cboPaperSize; objectName: "cboPaperSize"; width: 130; height: 25; font.pixelSize: 12; model: []
                    Accessible.name: tab.fitText("PaperSize:") }
            }
            Row {
                spacing: 5
                TabButton { id: btnIP; objectName: "tabIP"; width: 100; height: 30; text: tab.fitText("IP"); checked: ipTab.showAdvanced === false; onClicked: ipTab.showAdvanced = false }
                TabButton { id: btnAD; objectName: "tabAdvanced"; width: 100; height: 30; text: tab.fitText("Advanced"); checked: ipTab.showAdvanced === true; onClicked: ipTab.showAdvanced = true }
            }
            IPSettingTab { id: ipTab; width: parent.width; height: tab.tall ? 520 : 295; w: tab.w }
            Row {
                spacing: 5
                TextButton { objectName: "btnScan"; width: 80; height: 40; text: tab.fitText("Scan"); onClicked: w.sig_btnstatus_scan() }
                TextButton { objectName: "btnQuickScan"; width: 80; height: 40; text: tab.fitText("QuickScan")
                    onClicked: { tab.saveTemplateIndex(); tab.quickScan_bool = 1; w.insert_append_scan_mode = "quick"; tab.scan_setting("quickScan"); w.scan_sdk("quick") } }
                TextButton { objectName: "btnDefaults"; width: 110; height: 40; text: tab.fitText("Defaults"); onClicked: ipTab.defaults() }
            }
        }
    }

    ExportPanel { id: exportPanel; anchors.fill: parent; visible: tab.panel === 1; enabled: visible; tab: tab; w: tab.w }

    Column {
        id: settingPanel
        objectName: "settingPanel"
        anchors.fill: parent
        visible: tab.panel === 2
        enabled: visible
        spacing: 10
        CheckBox { id: chkSleep; objectName: "chkSleep"; text: tab.fitText("Sleep Mode"); checked: true }
        ComboBox {
            id: cboSleep
            objectName: "cboSleep"
            width: 130; height: 25
            enabled: chkSleep.checked
            textRole: "text"; valueRole: "value"
            model: [{ text: "1 min", value: "1" }, { text: "5 min", value: "5" }, { text: "10 min", value: "10" },
                    { text: "15 min", value: "15" }, { text: "30 min", value: "30" }]
            currentIndex: 2
            Accessible.name: tab.fitText("Sleep Mode")
            onActivated: { tab.scan_setting(""); BackEnd_CPP.setProperty(w.scan_parameter); }
        }
    }
}
