import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import FileValidator 1.0
import "logic.js" as Logic
import "." as Doc

// The application window: shared state, overlays, messages, the scan sequence.
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    visible: true
    width: 1000
    height: 700
    minimumWidth: 1000
    minimumHeight: 700
    x: Screen.width / 2 - width / 2
    y: Screen.height / 2 - height / 2
    title: "Folivant"

    property string scanner_name: ""
    property string deviceKey: ""
    property string deviceKey_setrec: ""
    property string scan_parameter: ""
    property string imagetype: "jpg"
    property string insert_append_scan: ""
    property string insert_append_scan_mode: ""
    property bool front_scantype_insert: false
    property bool back_scantype_insert: false
    property bool duplex_scantype_insert: false
    property string preview_mode: "multiPage"
    property int magnification: 1
    property string tmp_gridModel: ""
    property int templateIndexforCloing: 0
    property bool bool_isFlatbed: false
    property bool bool_isFlatbed_ADF: false
    property int cbCounter: 1
    property string lb_export_text: ""
    property var multifeedPageList: []
    property var multifeed_action
    property bool msgisOpen: false
    property bool cover_cbo_visible: false
    property bool coverDetect_value: true
    property string valUrl: ""
    property string homePath: ""
    property alias rectPreview: rectPreview
    property alias rect_mask: rect_mask
    property alias busyIndicator: busyIndicator
    property alias timer: timer
    property alias settingRect: settingRect
    property alias popup: mypopDialog

    signal sig_btnstatus_scan()
    signal sig_quickScan()
    signal sig_preview_mode_multiPage()
    signal sig_preview_mode_singlePage()
    signal sig_preview_mode_doublePage()
    signal sig_image_resize(int value)
    signal sig_scanModeColor()
    signal sig_scanModeGray_Lineart()
    signal cboTemplateIndexChange()
    signal templateDataIPfin()
    signal sig_programClosing()
    signal deleteImage()
    signal nameEditFinished(string kind, string text)

    // "template" or "document" while the name-input window edits that name.
    property string nameEdit: ""
    function startNameEdit(kind, text, x, y) {
        if (nameEdit === "template") { showMsgDialog(2, -7); return; }
        if (nameEdit === "document") { showMsgDialog(2, -8); return; }
        myEditJsonObject.saveTemplateName(text, x, y);
        var r = myEditJsonObject.editText();
        console.log("name edit:", kind, r);
        if (r === 0) nameEdit = kind;
        else if (r === -2) showMsgDialog(2, -10);
        else showMsgDialog(2, -5);
    }

    FileValidator { id: fileValidator; url: root.valUrl; treatAsImage: true }
    property alias fileValidator: fileValidator

    // One one-shot timer; every callback connected when it fires runs then.
    Timer {
        id: timer
        repeat: false
        function setTimeout(cb, delay) {
            timer.interval = delay;
            var release = function () { timer.triggered.disconnect(cb); timer.triggered.disconnect(release); };
            timer.triggered.connect(cb);
            timer.triggered.connect(release);
            timer.restart();
        }
    }

    function paddingLeft(text) { return Logic.paddingLeft(text) }

    function showMsgDialog(type, code) {
        if (mypopDialog.visible) mypopDialog.hideNow();
        timer.setTimeout(function () {
            if (mypopDialog.popupType !== type || mypopDialog.errcodeValue !== code) {
                mypopDialog.popupType = type;
                mypopDialog.errcodeValue = code;
            }
            console.log("message:", type, code);
            mypopDialog.showSelf();
            root.msgisOpen = true;
        }, 10);
    }

    // Calibration under the busy overlay: open, calibrate, report.
    function runCalibration() {
        rect_mask.z = 10;
        lb_export_text = qsTranslate("Popup", "Doing Calibration...");
        busyIndicator.running = true;
        timer.setTimeout(function () {
            var r = BackEnd_CPP.openScanner(scanner_name);
            if (r === 0) {
                var c = BackEnd_CPP.doCalibration();
                if (c === 0) showMsgDialog(2, 10); else showMsgDialog(1, c);
            } else {
                showMsgDialog(1, r);
            }
            busyIndicator.running = false;
            rect_mask.z = -1;
        }, 200);
    }

    function setListModel() { rectPreview.setListModel() }
    function setGridModel(addType) { rectPreview.setGridModel(addType) }

    function scan_sdk(mode) {
        insert_append_scan_mode = mode;
        if (mode === "insert" && rectPreview.gridCount === 0) { showMsgDialog(2, -2); return; }
        var r = BackEnd_CPP.init();
        if (r !== 0) { showMsgDialog(1, r); return; }
        if (scanner_name === "") { showMsgDialog(2, -3); return; }
        r = BackEnd_CPP.openScanner(scanner_name);
        if (r !== 0) { showMsgDialog(1, r); return; }
        console.log("setProperty:", scan_parameter);
        r = BackEnd_CPP.setProperty(scan_parameter);
        if (r !== 0) { showMsgDialog(1, r); return; }
        cbCounter = 1;
        rect_scan.visible = true;
        rect_scan.z = 50;
        settingRect.enabled = false;
        timer.setTimeout(function () {
            var res = BackEnd_CPP.starScan(mode === "quick" ? 1 : 0);
            rect_scan.visible = false;
            rect_scan.z = -5;
            settingRect.enabled = true;
            if (res !== 0) { showMsgDialog(1, res); return; }
            if (mode === "append") timer.setTimeout(function () { setGridModel("append") }, 1000);
            else if (mode === "insert") timer.setTimeout(function () { setGridModel("insert") }, 1000);
            else if (mode === "quick") timer.setTimeout(function () { sig_quickScan() }, 100);
        }, 100);
    }

    // An export is being written: the window repaints, but nothing else starts.
    readonly property bool exportBusy: settingRect.scanTab.exportPanel.exporting
    property bool exportedAll: false

    function scannerButton(code) {
        if (msgisOpen || exportBusy) return;
        if (cover_cbo_visible && !coverDetect_value) return;
        if (code >= 1 && code <= 9) {
            if (!cover_cbo_visible || code === 6) sig_btnstatus_scan();
        } else if (code === 34 && bool_isFlatbed) {
            sig_btnstatus_scan();
        }
    }

    Connections {
        target: BackEnd_CPP
        function onSigshowCBInfo(counter) {
            console.log("page notice", counter);
            root.cbCounter = counter + 1;
            if (root.insert_append_scan_mode !== "insert") root.setGridModel("scanning");
            BackEnd_CPP.refreshUI();
        }
        function onGetUserHomePathFin() { root.homePath = BackEnd_CPP.getUserHomePathForUi() }
        function onSigGetBtnStatus(ucbtncode) { root.scannerButton(ucbtncode) }
        function onMultifeedPage(filename, counter) {
            var l = root.multifeedPageList; l.push({ "filename": filename, "iPage": counter }); root.multifeedPageList = l;
        }
    }

    Connections {
        target: myEditJsonObject
        function onLaInputFin() {
            if (root.nameEdit === "") return;
            var kind = root.nameEdit;
            root.nameEdit = "";
            var text = String(myEditJsonObject.getEditText());
            console.log("name edited:", kind, text);
            root.nameEditFinished(kind, text);
            // The name window has gone: the keyboard comes back here.
            uiTools.activate(root);
        }
    }

    // Keys that reach this window while a message shows answer the message:
    // the message window may not hold the keyboard (it is handed back here
    // when a message closes, and a quick next message can lose the race).
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: mypopDialog.visible
        onActivated: mypopDialog.func_popup()
    }
    Shortcut {
        sequence: "Escape"
        enabled: mypopDialog.visible
        onActivated: { if (mypopDialog.popupType === 3) mypopDialog.hideSelf(); else uiTools.activate(mypopDialog); }
    }
    onActiveChanged: if (active && mypopDialog.visible) uiTools.activate(mypopDialog)

    // Ctrl+Q asks to close like the window's close button.
    Shortcut { sequence: StandardKey.Quit; onActivated: root.close() }

    onClosing: function (close) {
        // No half-written document: the close comes once the current one is written.
        if (exportBusy) {
            close.accepted = false;
            settingRect.scanTab.exportPanel.closeWanted = true;
            return;
        }
        // After an export that took every page the folder's list may not have caught up yet.
        if (rectPreview.folderModel.count > 0 && !exportedAll) {
            close.accepted = false;
            showMsgDialog(3, 1);
            return;
        }
        if (deviceKey !== "") {
            myEditJsonObject.editTemplateIndexJson(templateIndexforCloing, deviceKey);
            sig_programClosing();
        }
        BackEnd_CPP.cleanDoc();
    }

    HeaderToolBar { id: headerBar; enabled: !root.exportBusy; anchors.top: parent.top; anchors.left: parent.left; anchors.right: parent.right; height: 50 }

    Item {
        id: bodyRow
        enabled: !root.exportBusy
        anchors.top: headerBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        SettingRectangle {
            id: settingRect
            objectName: "settingRect"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 300
            border.color: "lightgray"
        }
        PreviewRectangle {
            id: rectPreview
            anchors.left: parent.left
            anchors.right: settingRect.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            border.color: "lightgray"
        }
    }

    Rectangle {
        id: rect_scan
        objectName: "scanOverlay"
        anchors.fill: parent
        color: "#66FFFFFF"
        visible: false
        z: -99
        MouseArea { anchors.fill: parent; hoverEnabled: true }
        Rectangle {
            anchors.centerIn: parent
            width: 250; height: 50
            color: "lightgray"
            Text {
                objectName: "scanProgressText"
                anchors.centerIn: parent
                text: qsTr("Page  ") + root.cbCounter + qsTr("  is being generated.")
                font.pointSize: 11
            }
        }
    }

    Rectangle {
        id: rect_mask
        anchors.fill: parent
        color: "#66FFFFFF"
        z: -1
        visible: z > 0
        MouseArea { anchors.fill: parent; enabled: rect_mask.z > 0 }
        Rectangle {
            anchors.centerIn: parent
            width: 350; height: 70
            color: "lightgray"
            BusyIndicator { id: busyIndicator; x: 25; anchors.verticalCenter: parent.verticalCenter; width: 50; height: 50; running: false }
            Text { objectName: "busyText"; x: busyIndicator.x + busyIndicator.width + 40; width: parent.width - x - 8; height: parent.height - 8
                anchors.verticalCenter: parent.verticalCenter; verticalAlignment: Text.AlignVCenter
                text: root.lb_export_text; font.pointSize: 11; minimumPointSize: 7; fontSizeMode: Text.Fit }
        }
    }

    Doc.Popup { id: mypopDialog; mainWindow: root }

    Component.onCompleted: {
        homePath = BackEnd_CPP.getUserHomePathForUi();
        mypopDialog.showSelf();
        timer.setTimeout(function () { if (!root.msgisOpen) mypopDialog.hideNow(); }, 5);
    }
}
