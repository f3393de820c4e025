import QtQuick 2.15
import QtQuick.Controls 2.15

// Insert-scan button with the side menu choosing front, back or duplex.
Item {
    id: stb
    property var mainWindow
    signal clicked()
    width: 95; height: 50
    IconToolButton {
        id: mainArea
        objectName: "btnInsertScan"
        width: 80; height: 50
        img_src: "qrc:/image/scan.png"
        btn_txt: qsTranslate("Popup", "InsertScan")
        btn_val: "InsertScan"
        onClicked: stb.clicked()
    }
    Rectangle {
        id: side
        objectName: "btnInsertSide"
        x: 80; y: 0
        width: 15; height: 50
        color: "transparent"
        activeFocusOnTab: true
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: qsTranslate("Popup", "Insert side")
        border.color: activeFocus ? "#3C666E" : (sideMouse.pressed ? "#909497" : (sideMouse.containsMouse ? "#B3B6B7" : "transparent"))
        Keys.onSpacePressed: menu.open()
        Image { anchors.centerIn: parent; source: "qrc:/image/scan_side_icon2.png"; width: 14; height: 14 }
        MouseArea { id: sideMouse; anchors.fill: parent; hoverEnabled: true; onClicked: menu.open() }
    }
    function choose(side) {
        mainWindow.front_scantype_insert = side === "front";
        mainWindow.back_scantype_insert = side === "back";
        mainWindow.duplex_scantype_insert = side === "duplex";
    }
    Menu {
        id: menu
        objectName: "insertSideMenu"
        y: stb.height
        width: Math.max(mFront.implicitWidth, mBack.implicitWidth, mDuplex.implicitWidth) + 2 * mFront.padding
        background: Rectangle { color: "#E5E7E9"; implicitWidth: 60 }
        MenuItem { id: mFront; text: qsTranslate("Popup", "Front"); checkable: true; checked: mainWindow.front_scantype_insert; height: 40; onTriggered: stb.choose("front") }
        MenuItem { id: mBack; text: qsTranslate("Popup", "Back"); checkable: true; checked: mainWindow.back_scantype_insert; height: 40; onTriggered: stb.choose("back") }
        MenuItem { id: mDuplex; text: qsTranslate("Popup", "Duplex"); checkable: true; checked: mainWindow.duplex_scantype_insert; height: 40; onTriggered: stb.choose("duplex") }
    }
}
