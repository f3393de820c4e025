import QtQuick 2.15
import QtQuick.Controls 2.15

// A push button whose caption shrinks to fit instead of being cut.
Button {
    id: b
    padding: 2
    Accessible.name: text
    contentItem: Text {
        text: b.text
        font.pixelSize: 14
        minimumPixelSize: 7
        fontSizeMode: Text.Fit
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: b.enabled ? "black" : "gray"
    }
    background: Rectangle {
        color: b.down ? "#aba9b2" : (b.hovered ? "#dcdcdc" : "#e8e8e8")
        border.color: b.activeFocus ? "#3C666E" : "#bdbebf"
        border.width: b.activeFocus ? 2 : 1
        radius: 3
    }
}
