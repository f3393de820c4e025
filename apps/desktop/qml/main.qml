import QtQuick 2.15
import QtQuick.Window 2.15
import Qt.labs.folderlistmodel 2.15

// Plain window: the scan folder's files and the count of page notifications.
Window {
    id: root
    visible: true
    width: 640
    height: 480
    title: "Folivant"
    property int notices: 0
    property int pages: 0

    Connections {
        target: BackEnd_CPP
        function onSigshowCBInfo(counter) { root.notices += 1; root.pages = counter }
    }

    FolderListModel {
        id: folder
        folder: scanFolderUrl
        showDirs: false
        sortField: FolderListModel.Name
    }

    Column {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        Text { objectName: "pageCount"; text: "sigshowCBInfo: " + root.notices + " (pages " + root.pages + ")"; font.pixelSize: 16 }
        Repeater {
            model: folder
            Text { text: fileName; font.pixelSize: 14 }
        }
    }
}
