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
    // The scanner offers a paper choice; the box's own "enabled" also follows the panel being shown.
    property bool paperChoice: true
    property alias cboSleep: cboSleep
    property alias chkSleep: chkSleep
    property alias exportPanel: exportPanel
    signal sig_btnScanWrite_IP()
    signal sig_btnScanWrite_AD()
    signal templateDataReadForIP()
    signal templateDataReadForAD()
    signal templateDataReadForExport()

    ListModel {
        id: templateNames
        ListElement { text: "Template1" } ListElement { text: "Template2" } ListElement { text: "Template3" }
        ListElement { text: "Template4" } ListElement { text: "Template5" } ListElement { text: "Template6" }
        ListElement { text: "Template7" } ListElement { text: "Template8" } ListElement { text: "Template9" }
    }
    onTemplateDataReadForIP: ipTab.applyIP(split_templateData)
    onTemplateDataReadForAD: ipTab.applyAD(split_templateData)
    onTemplateDataReadForExport: exportPanel.applyExport(split_templateData)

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
        paperChoice = !(papers.length > 0 && papers[0] === "disable");
        cboPaperSize.model = paperChoice ? papers : ["AutoSize"];
        return t;
    }

    // Template files of the device: "<key>_<n>.json", "<key>_default.json".
    property string defaultsFile: ""
    // The template whose file the shown settings are written to (follows the selection after each save).
    property int templateWriteIndex: 0
    property bool applyingTemplate: false

    function templateFile(n) { return w.deviceKey + "_" + n + ".json" }
    function readTemplate(file, emitExport) {
        var a = String(myEditJsonObject.readJSONdata(w.deviceKey, file, emitExport ? 1 : 0));
        return a === "NOFILE" ? null : a.split("&");
    }
    function setIndexFrom(box, t, key) {
        var v = parseInt(tokenValue(t, key), 10);
        if (!isNaN(v) && v >= -1 && v < box.count) box.currentIndex = v;
    }
    // Scan type, mode (with its signal when asked), resolution and paper size of a template.
    function applyBasics(t, modeSignal) {
        setIndexFrom(cboScanType, t, "scanType");
        setIndexFrom(cboScanMode, t, "mode");
        if (modeSignal) { if (cboScanMode.currentIndex === 2) w.sig_scanModeColor(); else w.sig_scanModeGray_Lineart(); }
        setIndexFrom(cboResolution, t, "resolution");
        setIndexFrom(cboPaperSize, t, "paperSize");
    }
    function readSignals(t) {
        split_templateData = t;
        templateDataReadForIP();
        templateDataReadForAD();
        templateDataReadForExport();
    }
    function setTemplateName(n, name) {
        if (n < 0 || n >= templateNames.count || name === undefined || name === "") return;
        templateNames.setProperty(n, "text", name);
        if (n === cboTemplate.currentIndex) cboTemplate.editText = name;
    }
    function selectTemplate(n) {
        cboTemplate.currentIndex = n;
        w.templateIndexforCloing = n;
        defaultsFile = templateFile(n);
        var t = readTemplate(defaultsFile, true);
        if (t === null) return;
        setTemplateName(n, tokenValue(t, "templateName"));
        applyBasics(t, true);
        readSignals(t);
    }

    function start_setting() {
        w.deviceKey = w.deviceKey_setrec;
        var cap = readDeviceCapJSON.readDeviceCap(w.deviceKey);
        if (String(cap) === "noDeviceMatch") w.showMsgDialog(2, -4);
        applyingTemplate = true;
        // The settings shown are template 0's until the stored index is applied.
        cboTemplate.currentIndex = 0;
        templateWriteIndex = 0;
        for (var n = 0; n < templateNames.count; ++n) templateNames.setProperty(n, "text", "Template" + (n + 1));
        for (n = 0; n < templateNames.count; ++n) {
            defaultsFile = templateFile(n);
            var t = readTemplate(defaultsFile, true);
            if (t !== null) {
                setTemplateName(n, tokenValue(t, "templateName"));
                if (n === 0) {
                    var c = applyCapability(cap);
                    if (c.indexOf("noDeviceMatch") >= 0) w.showMsgDialog(2, -3);
                    applyBasics(t, true);
                    readSignals(t);
                }
            } else if (n === 0) {
                deviceDefaults(cap);
            }
        }
        cboTemplate.editText = templateNames.get(0).text;
        applyingTemplate = false;
        var idx = parseInt(String(myEditJsonObject.readTemplateIndexJson(w.deviceKey)), 10);
        if (!isNaN(idx) && idx >= 0 && idx < templateNames.count) selectTemplate(idx);
        else { w.templateIndexforCloing = 0; defaultsFile = templateFile(0); }
    }

    // A device without template 0: its capability's defaults, stored as its default template.
    function deviceDefaults(cap) {
        var t = applyCapability(cap);
        cboScanType.currentIndex = scanTypeState === "flatBed" ? 0 : 2;
        if (tokenValue(t, "color_mode") === "7") { cboScanMode.currentIndex = 2; w.sig_scanModeColor(); }
        cboResolution.currentIndex = resolutionList.indexOf("300");
        cboPaperSize.currentIndex = cboPaperSize.count - 1;
        var multifeed = tokenValue(t, "multifeedDetect") === "0" ? 0 : 1;
        myEditJsonObject.editJSONdata(w.deviceKey, w.deviceKey + "_default.json",
            "scanType&" + cboScanType.currentIndex + "&mode&" + cboScanMode.currentIndex
            + "&resolution&" + cboResolution.currentIndex + "&paperSize&" + cboPaperSize.currentIndex
            + "&templateName&template1&swcrop&1&swdeskew&1&removeBlankpage&1&multifeed&" + multifeed
            + "&brightness&0&contrast&0&borderfill&2&removePunchHole&0&redHead&0&autoEnhance&1");
    }

    // The Defaults button: the device's default template, nothing written.
    function applyDefaults() {
        var n = cboTemplate.currentIndex;
        if (n >= 0) setTemplateName(n, qsTranslate("Popup", "Template") + (n + 1));
        var t = readTemplate(w.deviceKey + "_default.json", true);
        if (t === null) return;
        split_templateData = t;
        ipTab.applyAD(t);
        ipTab.applyIP(t);
        templateDataReadForExport();
        applyBasics(t, false);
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
            paperEnabled: paperChoice, paper: cboPaperSize.currentText,
            exportQuality: exportPanel.quality
        };
        quickScan_bool = 0;
        ipTab.fill(s);
        return s;
    }
    function scan_setting(command) { w.scan_parameter = Logic.propertyJson(settings(command)); }

    function templateData(name) {
        return "scanType&" + cboScanType.currentIndex + "&mode&" + cboScanMode.currentIndex
            + "&resolution&" + cboResolution.currentIndex + "&paperSize&" + cboPaperSize.currentIndex
            + "&templateName&" + name + ipTab.templateValues();
    }

    // The shown settings into the selected template's file.
    function writeTemplateJSON() {
        var n = cboTemplate.currentIndex;
        if (w.deviceKey === "" || n < 0) return;
        myEditJsonObject.editJSONdata(w.deviceKey, templateFile(n), templateData(templateNames.get(n).text));
        templateWriteIndex = n;
    }

    function saveTemplate() {
        if (w.deviceKey === "") { w.showMsgDialog(2, -11); return; }
        var n = cboTemplate.currentIndex;
        if (n < 0) return;
        var name = cboTemplate.editText !== "" ? cboTemplate.editText : templateNames.get(n).text;
        myEditJsonObject.editJSONdata(w.deviceKey, templateFile(n), templateData(name));
        templateWriteIndex = n;
        w.showMsgDialog(2, 11);
        var t = readTemplate(templateFile(n), false);
        if (t !== null) setTemplateName(n, tokenValue(t.slice(0, 30), "templateName"));
    }

    // Before each normal and quick scan: the settings into the template, the index recorded.
    function saveTemplateIndex() {
        if (w.deviceKey === "") return;
        writeTemplateJSON();
        w.templateIndexforCloing = cboTemplate.currentIndex;
        myEditJsonObject.editTemplateIndexJson(w.templateIndexforCloing, w.deviceKey);
    }

    // Leaving a template: the shown settings go into the file of the one left.
    function templateLeft() {
        var left = templateWriteIndex;
        if (w.deviceKey !== "" && left >= 0 && left < templateNames.count) {
            myEditJsonObject.editJSONdata(w.deviceKey, templateFile(left), templateData(templateNames.get(left).text));
            var t = readTemplate(templateFile(left), false);
            if (t !== null) setTemplateName(left, tokenValue(t, "templateName"));
        }
        templateWriteIndex = cboTemplate.currentIndex;
    }

    function templateActivated(n) {
        w.templateIndexforCloing = n;
        defaultsFile = templateFile(n);
        cboTemplate.editText = templateNames.get(n).text;
        var t = readTemplate(defaultsFile, true);
        if (t === null) return;
        if (t.indexOf("noDeviceMatch") >= 0) w.showMsgDialog(2, -4);
        readSignals(t);
        applyBasics(t, false);
    }

    // A click on the template's name: rename it through the name-input program.
    function editTemplateName() {
        var p = cboTemplate.mapToGlobal(0, cboTemplate.height);
        w.startNameEdit("template", cboTemplate.editText, Math.round(p.x), Math.round(p.y));
    }

    Connections {
        target: w
        function onNameEditFinished(kind, text) {
            if (kind === "template" && text !== "") tab.setTemplateName(cboTemplate.currentIndex, text);
        }
        function onSig_programClosing() { tab.writeTemplateJSON() }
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
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: scanButtons.top
        anchors.bottomMargin: 6
        visible: tab.panel === 0
        enabled: visible
        clip: true
        contentWidth: availableWidth
        // Never less than the panel's own height, so the lowest row stays reachable.
        contentHeight: Math.max((tall ? 795 : 500) - 46, scanPanel.implicitHeight + 5)
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.width: 8
        Column {
            id: scanPanel
            objectName: "scanPanel"
            // The scroll bar lies over the content's right edge: the rows end before it.
            width: scanScroll.availableWidth - (scanScroll.ScrollBar.vertical.visible ? 8 : 0)
            spacing: tab.tall ? 20 : 10
            Row {
                spacing: 5
                Label_ { text: tab.fitText("Template:") }
                ComboBox { id: cboTemplate; objectName: "cboTemplate"; width: 130; height: 25; font.pixelSize: 12; editable: true
                    model: templateNames
                    textRole: "text"
                    onCurrentIndexChanged: if (!tab.applyingTemplate) tab.templateLeft()
                    onActivated: tab.templateActivated(index)
                    Accessible.name: tab.fitText("Template:")
                    // The name is edited in the name-input window, by click or by Return.
                    Keys.onReturnPressed: tab.editTemplateName()
                    // A long name shows its start, cut at the end, unless it is being typed.
                    contentItem: TextField {
                        id: templateField
                        leftPadding: 6; rightPadding: 0; topPadding: 0; bottomPadding: 0
                        text: cboTemplate.editText
                        font: cboTemplate.font
                        verticalAlignment: Text.AlignVCenter
                        autoScroll: activeFocus
                        selectByMouse: true
                        validator: cboTemplate.validator
                        color: activeFocus ? "black" : "transparent"
                        background: null
                        Text {
                            objectName: "templateShown"
                            visible: !templateField.activeFocus
                            x: templateField.leftPadding
                            width: templateField.width - templateField.leftPadding - 2
                            height: templateField.height
                            verticalAlignment: Text.AlignVCenter
                            text: templateField.text
                            font: templateField.font
                            elide: Text.ElideRight
                        }
                    }
                    MouseArea { objectName: "templateNameArea"; z: 10; width: parent.width * 2 / 3; height: parent.height; onClicked: tab.editTemplateName() } }
                TextButton { objectName: "btnTemplateSave"; width: 50; height: 25; text: tab.fitText("Save"); onClicked: tab.saveTemplate() }
            }
            Row {
                spacing: 5
                Label_ { text: tab.fitText("ScanType:") }
                ComboBox { id: cboScanType; objectName: "cboScanType"; width: 170; height: 25; font.pixelSize: 12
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
                ComboBox { id: cboPaperSize; objectName: "cboPaperSize"; width: 130; height: 25; font.pixelSize: 12; model: []; enabled: tab.paperChoice
                    Accessible.name: tab.fitText("PaperSize:") }
            }
            Row {
                spacing: 5
                TabButton { id: btnIP; objectName: "tabIP"; width: 100; height: 30; padding: 2; text: tab.fitText("IP"); checked: ipTab.showAdvanced === false; onClicked: ipTab.showAdvanced = false }
                TabButton { id: btnAD; objectName: "tabAdvanced"; width: 100; height: 30; padding: 2; text: tab.fitText("Advanced"); checked: ipTab.showAdvanced === true; onClicked: ipTab.showAdvanced = true }
            }
            IPSettingTab { id: ipTab; width: parent.width; height: Math.max(tab.tall ? 520 : 295, implicitHeight); w: tab.w }
        }
    }
    // The main actions stay in sight below the scrolled settings.
    Row {
        id: scanButtons
        objectName: "scanButtons"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        visible: tab.panel === 0
        enabled: visible
        spacing: 3
        TextButton { objectName: "btnScan"; width: 80; height: 40; text: tab.fitText("Scan"); onClicked: w.sig_btnstatus_scan() }
        TextButton { objectName: "btnQuickScan"; width: 80; height: 40; text: tab.fitText("QuickScan")
            onClicked: { tab.saveTemplateIndex(); tab.quickScan_bool = 1; w.insert_append_scan_mode = "quick"; tab.scan_setting("quickScan"); w.scan_sdk("quick") } }
        TextButton { objectName: "btnDefaults"; width: 110; height: 40; text: tab.fitText("Defaults"); onClicked: tab.applyDefaults() }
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
