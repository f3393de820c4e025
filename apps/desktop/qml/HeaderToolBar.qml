import QtQuick 2.15

// Tool bar over the window: insert scan, page operations, calibration.
Rectangle {
    id: bar
    color: "#f5f5f5"
    height: 50
    property var w: root

    function action(val) {
        if (val === "RotateLeft") w.rectPreview.rotateSelected(-90);
        else if (val === "RotateRight") w.rectPreview.rotateSelected(90);
        else if (val === "Delete") w.rectPreview.deleteSelected();
        else if (val === "CleanImages") w.showMsgDialog(3, 2);
        else if (val === "DoCalibration") calibrate();
    }
    function calibrate() {
        if (!w.bool_isFlatbed) w.showMsgDialog(2, 14); else w.runCalibration();
    }

    Row {
        anchors.left: parent.left; anchors.leftMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        ScanTypeButton {
            mainWindow: bar.w
            onClicked: {
                bar.w.insert_append_scan = "insert";
                myEditJsonObject.insertScan();
                bar.w.setGridModel("insert");
            }
        }
        Rectangle { width: 3; height: 40; color: "lightgray" }
        IconToolButton { objectName: "btnRotateLeft"; img_src: "qrc:/image/rotate_left.png"; btn_txt: qsTranslate("Popup", "RotateLeft"); btn_val: "RotateLeft"; onClicked: bar.action(val) }
        IconToolButton { objectName: "btnRotateRight"; img_src: "qrc:/image/rotate_right.png"; btn_txt: qsTranslate("Popup", "RotateRight"); btn_val: "RotateRight"; onClicked: bar.action(val) }
        IconToolButton { objectName: "btnDelete"; img_src: "qrc:/image/delete.png"; btn_txt: qsTranslate("Popup", "Delete"); btn_val: "Delete"; onClicked: bar.action(val) }
        IconToolButton { objectName: "btnClean"; img_src: "qrc:/image/clean.png"; btn_txt: qsTranslate("Popup", "CleanImages"); btn_val: "CleanImages"; onClicked: bar.action(val) }
    }
    Row {
        anchors.right: parent.right; anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Rectangle { width: 3; height: 40; color: "lightgray" }
        IconToolButton { objectName: "btnCalibration"; img_src: "qrc:/image/ic_calibrate_32x32_normal.png"; btn_txt: qsTranslate("Popup", "Calibration"); btn_val: "DoCalibration"; onClicked: bar.action(val) }
        IconToolButton { visible: false; img_src: "qrc:/image/search.png"; btn_txt: qsTranslate("Popup", "FileSearch"); btn_val: "FileSearch" }
    }
}
