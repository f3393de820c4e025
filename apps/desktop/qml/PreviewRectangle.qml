import QtQuick 2.15
import QtQuick.Controls 2.15
import Qt.labs.folderlistmodel 2.15
import "logic.js" as Logic

// The preview: the scan folder's pages as a grid, one page or two pages.
Rectangle {
    id: preview
    property var w: root
    property alias folderModel: folderModel
    property alias folderModel_thumbnail: folderModel_thumbnail
    property alias folderModel_QuickScan: folderModel_QuickScan
    property alias gridModel: gridModel
    property alias listModel: listModel
    property alias gridView: gridView
    property alias listView: listView
    readonly property int gridCount: gridModel.count
    property int columns: 1
    property int rows: 1
    readonly property int itemsPerPage: columns * rows
    property bool dragging: false

    FolderListModel {
        id: folderModel
        // The folder as a proper file URL: blanks, quotes and "#" in the home stay letters.
        folder: w.homePath === "" ? "" : uiTools.fileUrl(w.homePath + "/Folivant/ScanDoc")
        nameFilters: ["PIC*.jpg", "PIC*.pnm"]
        showDirs: false; sortField: FolderListModel.Name
    }
    FolderListModel {
        id: folderModel_thumbnail
        folder: folderModel.folder
        nameFilters: ["thPIC*.jpg"]
        showDirs: false; sortField: FolderListModel.Name
    }
    FolderListModel {
        id: folderModel_QuickScan
        folder: w.homePath === "" ? "" : uiTools.fileUrl(w.homePath + "/Folivant/ScanDoc/quickScan")
        nameFilters: ["PIC*.jpg"]
        showDirs: false; sortField: FolderListModel.Name
    }
    ListModel { id: gridModel }
    ListModel { id: listModel }

    function setListModel() {
        var n = Logic.viewPages(folderModel.count, itemsPerPage);
        var cur = listView.currentIndex < 0 ? 0 : listView.currentIndex;
        listModel.clear();
        for (var i = 1; i <= n; ++i) listModel.append({ "pageNo": i });
        listView.positionViewAtBeginning();
        listView.currentIndex = Math.min(cur, n - 1);
    }

    function shown(url) {
        for (var k = 0; k < gridModel.count; ++k) if (gridModel.get(k).fileUrl === url) return true;
        return false;
    }

    function setGridModel(addType) {
        var ins = gridView.currentIndex;
        setListModel();
        var single = w.preview_mode === "singlePage";
        if (addType === "previewModeChange") {
            var t = w.tmp_gridModel.split("&");
            var limit = folderModel.count * 5;
            for (var j = 0; j < t.length && j < limit; ++j) {
                if (t[j] !== "fileUrl" || j + 4 >= t.length) continue;
                var url = t[j + 1], type = t[j + 4];
                url = single ? Logic.pageOfThumb(url, type) : Logic.thumbOfPage(url);
                gridModel.append({ "fileUrl": url, "uid": parseInt(t[j + 2]), "angle": parseInt(t[j + 3]), "imagetype": type });
            }
        }
        var appendKind = addType === "append" || addType === "scanning";
        for (var i = 0; i < folderModel.count; ++i) {
            var page = String(folderModel.get(i, "fileURL"));
            // A page's own thumbnail, not the i-th one listed (that list can lag behind).
            var thumb = Logic.thumbOfPage(page);
            if (shown(page) || shown(thumb)) continue;
            var entryUrl = single ? page : thumb;
            var atEnd = appendKind || ins < 0 || ins >= gridModel.count;
            if (!single && atEnd) {
                w.valUrl = ""; w.valUrl = thumb;
                // A thumbnail still being written holds back the pages after it, so the
                // cells (and the export) keep the scan order.
                if (!w.fileValidator.fileValid) break;
            }
            var entry = { "fileUrl": entryUrl, "uid": i, "angle": 0, "imagetype": w.imagetype };
            if (atEnd) gridModel.append(entry);
            else { gridModel.insert(ins, entry); ins += 1; }
        }
        console.log("cells:", gridModel.count);
        if (gridModel.count > folderModel.count && folderModel.count > 0) { applyMode(); return; }
        if (addType === "append") {
            gridView.currentIndex = gridModel.count - 1;
            listView.currentIndex = listModel.count - 1;
            gridView.forceActiveFocus();
            if (w.preview_mode !== "multiPage") w.sig_image_resize(w.magnification);
        } else if (addType !== "scanning" && addType !== "previewModeChange") {
            gridView.currentIndex = ins;
            listView.currentIndex = Math.floor(ins / itemsPerPage);
        }
    }

    function applyMode() {
        if (w.preview_mode === "singlePage") w.sig_preview_mode_singlePage();
        else if (w.preview_mode === "doublePage") w.sig_preview_mode_doublePage();
        else w.sig_preview_mode_multiPage();
    }

    function changeMode(mode, cols, rws) {
        var keep = gridView.currentIndex;
        gridView.currentIndex = 0; listView.currentIndex = 0;
        columns = cols; rows = rws;
        w.preview_mode = mode;
        if (gridModel.count > 0) {
            var s = "";
            for (var i = 0; i < gridModel.count; ++i) {
                var e = gridModel.get(i);
                s += "&fileUrl&" + e.fileUrl + "&" + e.uid + "&" + e.angle + "&" + e.imagetype;
            }
            w.tmp_gridModel = s;
            gridModel.clear();
            setGridModel("previewModeChange");
            gridView.currentIndex = Math.min(keep, gridModel.count - 1);
            listView.currentIndex = mode === "singlePage" ? keep : (mode === "doublePage" ? Math.floor(keep / 2) : Math.floor(keep / itemsPerPage));
        }
        w.sig_image_resize(1);
    }

    // A resize changes width and height together: applied once, after both. In the
    // multi-page mode the cells keep their entries and images (only their size
    // changes), so a resize reloads no page.
    function applySize() {
        if (gridView.width <= 0 || gridView.height <= 0) return;
        multiGeometry();
        if (listModel.count > 0) setListModel();
        if (w.preview_mode !== "multiPage") { w.sig_preview_mode_multiPage(); return; }
        var keep = gridView.currentIndex;
        if (gridModel.count > 0) {
            gridView.currentIndex = Math.min(keep, gridModel.count - 1);
            listView.currentIndex = Math.floor(keep / itemsPerPage);
        }
        w.sig_image_resize(1);
    }

    function multiGeometry() { columns = Logic.gridColumns(gridView.width); rows = Logic.gridRows(gridView.height); }

    function rotateSelected(delta) {
        var i = gridView.currentIndex;
        if (i < 0 || i >= gridModel.count) return;
        gridModel.setProperty(i, "angle", gridModel.get(i).angle + delta);
    }

    function deleteSelected() {
        var i = gridView.currentIndex;
        if (i < 0 || i >= gridModel.count) return;
        var e = gridModel.get(i);
        var single = w.preview_mode === "singlePage";
        var other = single ? Logic.thumbOfPage(e.fileUrl) : Logic.pageOfThumb(e.fileUrl, e.imagetype);
        var first = String(e.fileUrl);
        gridModel.remove(i);
        if (gridModel.count % itemsPerPage === 0 && listView.currentIndex >= 0) listModel.remove(listView.currentIndex);
        BackEnd_CPP.deleteFile(uiTools.toLocalFile(first));
        BackEnd_CPP.deleteFile(uiTools.toLocalFile(other));
        w.timer.setTimeout(function () { preview.setListModel() }, 200);
    }

    function cleanAll() {
        listModel.clear();
        gridModel.clear();
        BackEnd_CPP.cleanAllImg();
    }

    Connections {
        target: w
        function onSig_preview_mode_multiPage() { preview.multiGeometry(); preview.changeMode("multiPage", preview.columns, preview.rows) }
        function onSig_preview_mode_singlePage() { preview.changeMode("singlePage", 1, 1) }
        function onSig_preview_mode_doublePage() { preview.changeMode("doublePage", 2, 1) }
        function onDeleteImage() { preview.cleanAll() }
    }

    ListView {
        id: listView
        objectName: "pageList"
        visible: false
        model: listModel
        width: 1; height: 1
        delegate: Item { width: 1; height: 1 }
    }

    GridView {
        id: gridView
        objectName: "grid"
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        anchors.bottom: parent.bottom; anchors.bottomMargin: 50
        anchors.margins: 1
        clip: true
        interactive: false
        activeFocusOnTab: true
        model: gridModel
        cellWidth: width / preview.columns
        cellHeight: height / preview.rows
        contentY: Math.max(0, listView.currentIndex) * height
        Behavior on contentY { NumberAnimation { duration: 300 } }
        onWidthChanged: Qt.callLater(preview.applySize)
        onHeightChanged: Qt.callLater(preview.applySize)
        Keys.onLeftPressed: if (currentIndex > 0) currentIndex -= 1
        Keys.onRightPressed: if (currentIndex < count - 1) currentIndex += 1
        Keys.onDeletePressed: preview.deleteSelected()
        highlight: Rectangle {
            color: w.preview_mode === "multiPage" ? "lightblue" : "transparent"
            opacity: w.preview_mode === "multiPage" ? 0.5 : 1
            border.color: w.preview_mode === "doublePage" ? "red" : (gridView.activeFocus ? "#3C666E" : "transparent")
            border.width: 2
            z: 2
        }
        delegate: Item {
            id: cell
            width: gridView.cellWidth; height: gridView.cellHeight
            Flickable {
                id: flick
                anchors.fill: parent
                anchors.bottomMargin: 15
                clip: true
                interactive: w.preview_mode !== "multiPage"
                contentWidth: width
                contentHeight: {
                    var h = (model.angle % 180 === 0 ? img.height : img.width) + 10;
                    return h > height ? h : height;
                }
                ScrollBar.vertical: ScrollBar { width: 12; policy: w.preview_mode === "multiPage" ? ScrollBar.AlwaysOff : ScrollBar.AlwaysOn }
                Image {
                    id: img
                    objectName: "cellImage"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 5
                    source: model.fileUrl
                    rotation: model.angle
                    smooth: true
                    cache: false
                    asynchronous: false
                    property real ratio: 1
                    width: sourceSize.width * ratio
                    height: sourceSize.height * ratio
                    function resize(step) {
                        if (sourceSize.width <= 0 || sourceSize.height <= 0) return;
                        ratio = Logic.zoomRatio(step, sourceSize.width, sourceSize.height, cell.width, cell.height - 15,
                                                model.angle % 180 !== 0, w.preview_mode === "doublePage");
                    }
                    onStatusChanged: if (status === Image.Ready) resize(1)
                    Component.onCompleted: w.sig_image_resize(1)
                    Connections { target: w; function onSig_image_resize(value) { img.resize(value) } }
                    onRotationChanged: w.sig_image_resize(w.magnification)
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width; height: 15
                color: w.preview_mode === "multiPage" ? "transparent" : "white"
                Text { anchors.centerIn: parent; text: (index + 1) + "/" + gridModel.count; font.pixelSize: 11 }
            }
        }
        MouseArea {
            anchors.fill: parent
            anchors.rightMargin: 15
            property int dragFrom: -1
            function indexAt(mx, my) {
                var c = Math.floor(gridView.width / gridView.cellWidth);
                return Math.floor((gridView.contentY + my) / gridView.cellHeight) * c + Math.floor(mx / gridView.cellWidth);
            }
            onClicked: {
                gridView.forceActiveFocus();
                var i = indexAt(mouse.x, mouse.y);
                if (i >= 0 && i < gridModel.count) gridView.currentIndex = i;
                if (w.preview_mode === "doublePage") w.sig_image_resize(w.magnification);
            }
            pressAndHoldInterval: 100
            onPressAndHold: {
                var i = indexAt(mouse.x, mouse.y);
                if (i >= 0 && i < gridModel.count) { gridView.currentIndex = i; dragFrom = i; preview.dragging = true; }
            }
            onPositionChanged: {
                if (!preview.dragging || w.preview_mode !== "multiPage") return;
                var i = indexAt(mouse.x, mouse.y);
                if (i >= 0 && i < gridModel.count && i !== dragFrom) {
                    gridModel.move(dragFrom, i, 1);
                    dragFrom = i; gridView.currentIndex = i;
                    listView.currentIndex = Math.floor(i / preview.itemsPerPage);
                }
            }
            onReleased: { preview.dragging = false; dragFrom = -1; }
        }
    }

    FooterToolBar { id: footer; anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; anchors.bottomMargin: 2; height: 45; preview: preview }
}
