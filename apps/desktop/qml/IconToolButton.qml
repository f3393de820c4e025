import QtQuick 2.15

// An icon with a caption; the pointer area reaches 10 pixels beyond each edge.
Rectangle {
    id: btn
    property string img_src: ""
    property string btn_txt: ""
    property string btn_val: ""
    // How far the pointer area reaches beyond each edge.
    property int reach: 10
    signal clicked(string val)
    width: 80; height: 50
    radius: 5
    color: "transparent"
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: btn_txt
    border.color: activeFocus ? "#3C666E" : "transparent"
    border.width: activeFocus ? 2 : 0
    opacity: enabled ? 1 : 0.4
    Keys.onSpacePressed: btn.clicked(btn.btn_val)
    Keys.onReturnPressed: btn.clicked(btn.btn_val)
    Image {
        anchors.top: parent.top; anchors.topMargin: 2
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width; height: parent.height - 20
        source: btn.img_src
        fillMode: Image.PreserveAspectFit
    }
    Text {
        anchors.bottom: parent.bottom; anchors.bottomMargin: 1
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 4; height: 18
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: btn.btn_txt
        font.pixelSize: 13
        minimumPixelSize: 7
        fontSizeMode: Text.Fit
    }
    MouseArea {
        anchors.fill: parent
        anchors.margins: -btn.reach
        hoverEnabled: true
        onPressed: btn.color = "#aba9b2"
        onReleased: btn.color = "#dcdcdc"
        onEntered: btn.color = "#dcdcdc"
        onExited: btn.color = "transparent"
        onClicked: btn.clicked(btn.btn_val)
    }
}
