import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Controls 2.15
import "logic.js" as Logic

// The one message window: kind 1 SDK codes, kind 2 application messages, kind 3 questions.
Window {
    id: mypopDialog
    objectName: "popup"
    property var mainWindow
    property int popupType: 1
    property int errcodeValue: 0
    readonly property bool multifeed: errcodeValue === -192
    title: "Folivant"
    width: 300
    height: multifeed ? 170 : 120
    maximumWidth: 300
    maximumHeight: 180
    color: "white"
    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.WindowModal
    transientParent: mainWindow
    x: mainWindow ? mainWindow.x + (mainWindow.width - width) / 2 : 0
    y: mainWindow ? mainWindow.y + (mainWindow.height - height) / 2 : 0

    // The text may break after each "_" of a code name, which has no blanks.
    function changetext() {
        var src = Logic.sourceText(popupType, errcodeValue);
        return src === "" ? "" : qsTranslate("Popup", src).replace(/_/g, "_\u200B");
    }

    // Shown and hidden by uiTools: a hide waits for the window's mapping.
    function showSelf() { uiTools.show(mypopDialog); }
    function hideNow() { uiTools.hide(mypopDialog); }
    function hideSelf() { mainWindow.msgisOpen = false; hideNow(); }

    function func_popup() {
        var w = mainWindow;
        console.log("popup scanner_name:", w.scanner_name);
        console.log("popup popupType:", popupType);
        console.log("popup errcodeValue:", errcodeValue);
        if (popupType === 1) {
            if (w.rectPreview.folderModel.count > 0) {
                if (w.insert_append_scan === "append" || w.insert_append_scan === "insert") {
                    var kind = w.insert_append_scan;
                    w.timer.setTimeout(function () { console.log("triggered"); w.setGridModel(kind); }, 1000);
                    if (BackEnd_CPP.resetScanner() === -1) w.showMsgDialog(2, -6);
                    else BackEnd_CPP.setProperty(w.scan_parameter);
                }
            } else if (w.rectPreview.folderModel_QuickScan.count > 0) {
                w.timer.setTimeout(function () { console.log("quick scan triggered"); w.setGridModel("else"); }, 1500);
                if (BackEnd_CPP.resetScanner() === -1) w.showMsgDialog(2, -6);
            }
        } else if (popupType === 2 && errcodeValue === 14) {
            w.runCalibration();
        } else if (popupType === 3 && errcodeValue === 1) {
            if (w.deviceKey !== "") myEditJsonObject.editTemplateIndexJson(w.templateIndexforCloing, w.deviceKey);
            w.sig_programClosing();
            BackEnd_CPP.cleanDoc();
            Qt.quit();
        } else if (popupType === 3 && errcodeValue === 2) {
            console.log("cleanimage");
            w.deleteImage();
            console.log("rectPreview.listView.count", w.rectPreview.gridCount);
        }
        hideSelf();
    }

    // The keyboard goes to the message while it shows and back to the main window after.
    onVisibleChanged: {
        if (visible) { uiTools.activate(mypopDialog); btnOk.forceActiveFocus(); }
        else if (mainWindow) uiTools.activate(mainWindow);
    }

    Rectangle { anchors.fill: parent; color: "transparent"; border.color: "#909497"; border.width: 1 }

    Row {
        id: header
        visible: mypopDialog.multifeed
        x: 10; y: 8
        spacing: 8
        height: visible ? 30 : 0
        Image { source: "qrc:/image/multifeed_warn.png"; width: 30; height: 30 }
        Text {
            objectName: "multifeedHeader"
            width: 230; height: 30
            verticalAlignment: Text.AlignVCenter
            text: qsTranslate("Popup", "multifeed occurs")
            font.pointSize: 12
            minimumPointSize: 8
            fontSizeMode: Text.Fit
        }
    }

    Text {
        id: message
        objectName: "messageText"
        x: 5
        y: mypopDialog.multifeed ? 45 : 0
        width: parent.width - 10
        height: mypopDialog.multifeed ? 80 : 90
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.StyledText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font.pointSize: 10
        minimumPointSize: 6
        fontSizeMode: Text.Fit
        text: mypopDialog.changetext()
    }

    TextButton {
        id: btnCancel
        objectName: "btnCancel"
        text: qsTranslate("Popup", "Cancel")
        Accessible.name: text
        visible: mypopDialog.popupType === 3
        enabled: visible
        width: 45; height: 25
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 5
        padding: 2
        onClicked: mypopDialog.hideSelf()
        Keys.onEscapePressed: mypopDialog.hideSelf()
    }

    TextButton {
        id: btnOk
        objectName: "btnOk"
        text: qsTranslate("Popup", "Ok")
        Accessible.name: text
        width: 45; height: 25
        padding: 2
        focus: true
        x: mypopDialog.popupType === 3 ? btnCancel.x - 5 - width : (parent.width - width) / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 5
        onClicked: mypopDialog.func_popup()
        Keys.onReturnPressed: mypopDialog.func_popup()
        Keys.onEnterPressed: mypopDialog.func_popup()
        Keys.onEscapePressed: if (mypopDialog.popupType === 3) mypopDialog.hideSelf()
        KeyNavigation.tab: btnCancel.visible ? btnCancel : btnOk
    }
}
