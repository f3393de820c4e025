import QtQuick 2.15
import QtQuick.Controls 2.15

// Tool bar under the preview: paging, zoom, preview modes.
Rectangle {
    id: foot
    property var w: root
    property var preview
    color: "#f5f5f5"
    height: 45
    readonly property int total: preview.listModel.count
    readonly property int current: total === 0 ? 0 : preview.listView.currentIndex + 1
    readonly property bool single: w.preview_mode === "singlePage"

    function zoom1() { w.magnification = 1; slider.value = 1; w.sig_image_resize(1); }
    function goPage(i) {
        preview.listView.currentIndex = i;
        if (single) preview.gridView.currentIndex = i;
        zoom1();
        preview.gridView.forceActiveFocus();
    }

    // Close together: each button's pointer area stays its own.
    component Btn: IconToolButton { height: 40; btn_txt: ""; reach: 0 }

    Row {
        id: paging
        anchors.left: parent.left; anchors.leftMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Btn { objectName: "btnFirstPage"; width: 40; Accessible.name: qsTranslate("Popup", "First page"); img_src: "qrc:/image/ic_FirstPage_48x48_normal.png"; onClicked: if (foot.total > 0) foot.goPage(0) }
        Btn { objectName: "btnPreviousPage"; width: 40; Accessible.name: qsTranslate("Popup", "Previous page"); img_src: "qrc:/image/ic_PreviousPage_48x48_normal.png"; onClicked: if (foot.current > 1) foot.goPage(foot.current - 2) }
        Text { objectName: "pageLabel"; width: 50; height: 40; verticalAlignment: Text.AlignVCenter; horizontalAlignment: Text.AlignHCenter; text: foot.current + " / " + foot.total }
        Btn { objectName: "btnNextPage"; width: 40; Accessible.name: qsTranslate("Popup", "Next page"); img_src: "qrc:/image/ic_NextPage_48x48_normal.png"; onClicked: if (foot.current < foot.total) foot.goPage(foot.current) }
        Btn { objectName: "btnLastPage"; width: 40; Accessible.name: qsTranslate("Popup", "Last page"); img_src: "qrc:/image/ic_LastPage_48x48_normal.png"; onClicked: if (foot.total > 0) { preview.listView.currentIndex = foot.total - 1; if (foot.single) preview.gridView.currentIndex = foot.total - 1; foot.zoom1() } }
    }
    Row {
        id: zoomGroup
        objectName: "zoomGroup"
        anchors.left: paging.right
        anchors.leftMargin: w.width > 1100 ? (w.width - 1075) / 2 : 5
        anchors.verticalCenter: parent.verticalCenter
        visible: w.preview_mode !== "multiPage"
        enabled: visible
        spacing: 2
        Btn { width: 35; height: 30; Accessible.name: qsTranslate("Popup", "Zoom out"); img_src: "qrc:/image/zoomout.png"; onClicked: slider.value = Math.max(1, slider.value - 1) }
        Slider {
            id: slider
            objectName: "zoomSlider"
            width: 120; height: 30
            from: 1; to: 3; stepSize: 1; snapMode: Slider.SnapAlways; value: 1
            onValueChanged: { w.magnification = value; w.sig_image_resize(value); }
            background: Rectangle {
                x: slider.leftPadding; y: slider.topPadding + slider.availableHeight / 2 - 2
                width: slider.availableWidth; height: 4; radius: 2; color: "#bdbebf"
                Rectangle { width: slider.visualPosition * parent.width; height: parent.height; color: "#3C666E"; radius: 2 }
            }
            handle: Rectangle {
                x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                y: slider.topPadding + slider.availableHeight / 2 - height / 2
                width: 26; height: 26; radius: 13
                color: slider.pressed ? "#f0f0f0" : "#f6f6f6"
                border.color: slider.activeFocus ? "#3C666E" : "#bdbebf"
            }
        }
        Btn { width: 35; height: 30; Accessible.name: qsTranslate("Popup", "Zoom in"); img_src: "qrc:/image/zoomin.png"; onClicked: slider.value = Math.min(3, slider.value + 1) }
        Btn { width: 35; height: 30; Accessible.name: qsTranslate("Popup", "Whole page"); img_src: "qrc:/image/wholePage.png"; onClicked: { w.magnification = 1; slider.value = 1; w.sig_image_resize(1) } }
        Btn { width: 35; height: 30; Accessible.name: qsTranslate("Popup", "Page width"); img_src: "qrc:/image/resizeHorizontal.png"; onClicked: { w.magnification = 3; slider.value = 3; w.sig_image_resize(3) } }
    }
    Row {
        anchors.right: parent.right; anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Btn { objectName: "btnSinglePage"; width: 35; Accessible.name: qsTranslate("Popup", "Single page"); img_src: "qrc:/image/ic_preview1_48x48_normal.png"; onClicked: { slider.value = 1; w.preview_mode = "singlePage"; w.sig_preview_mode_singlePage() } }
        Btn { objectName: "btnDoublePage"; width: 35; Accessible.name: qsTranslate("Popup", "Double page"); img_src: "qrc:/image/ic_preview2_48x48_normal.png"; onClicked: { slider.value = 1; w.preview_mode = "doublePage"; w.sig_preview_mode_doublePage() } }
        Btn { objectName: "btnMultiPage"; width: 35; Accessible.name: qsTranslate("Popup", "Multi page"); img_src: "qrc:/image/ic_preview8_48x48_normal.png"; onClicked: { slider.value = 1; w.preview_mode = "multiPage"; w.sig_preview_mode_multiPage() } }
    }
}
