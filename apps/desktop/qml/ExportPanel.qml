import QtQuick 2.15
import QtQuick.Controls 2.15
import Qt.labs.platform 1.1 as Platform
import "logic.js" as Logic

// Export panel: turns the preview's pages into documents in the chosen folder.
Item {
    id: ex
    property var w
    property var tab
    property bool tall: w.height > 720
    property alias quality: sliderQuality.value
    property alias chkFileSplit: chkFileSplit
    property alias cboSplit: cboSplit
    property alias txtPageCount: txtPageCount
    property alias cboFileNameFormat: cboFileNameFormat
    property alias txtFileName: txtFileName
    property alias cboDateTimeFormat: cboDateTimeFormat
    property alias cboFormat: cboFormat
    property alias chkMultiPage: chkMultiPage
    // The MultiPage rule itself: the box's enabled state is also off while
    // the panel is not shown (a quick export starts from the scan panel).
    readonly property bool multiPageAllowed: !chkFileSplit.checked && cboFormat.currentIndex !== 0 && cboFormat.currentIndex !== 3
    property alias chkSearchable: chkSearchable
    property alias cboOCR: cboOCR
    property alias txtSavePath: txtSavePath
    property alias chkOpenFileBrowser: chkOpenFileBrowser
    property var barcode_dataList: []
    property var quickscan_barcode_dataList: []
    property var blank_page: []
    property var quickscan_blank_page: []
    property int barcodRecogeMode: 0
    // A quick export waits for the end of recognition.
    property bool quickExportWaiting: false
    property string lastFailure: ""

    function t(x) { return qsTranslate("Popup", x) }
    function formatText() { return ["JPG", "PDF", "OFD", "BMP", "TIFF"][cboFormat.currentIndex] }
    function byBarcode() { return cboFileNameFormat.currentIndex === 1 }

    function barcodeModeRecogFunc() {
        var mode = (chkFileSplit.checked && cboSplit.currentIndex === 0) || byBarcode() ? 1 : 0;
        barcodRecogeMode = BackEnd_CPP.barcodeMode(mode);
    }
    function fileNameRule() {
        if (chkFileSplit.checked) cboFileNameFormat.currentIndex = cboSplit.currentIndex === 0 ? 1 : 0;
        barcodeModeRecogFunc();
    }
    function barcodeOf(list, name) {
        var b;
        for (var i = 0; i < list.length; ++i) if (list[i].Filename === name) b = list[i].Barcode;
        return b;
    }

    Connections {
        target: BackEnd_CPP
        function onBarcodeData(isQuick, filename, barcode) {
            var e = { "Filename": filename, "Barcode": String(barcode).substr(0, 255) };
            if (isQuick === 0) { var l = ex.barcode_dataList; l.push(e); ex.barcode_dataList = l; }
            else { var q = ex.quickscan_barcode_dataList; q.push(e); ex.quickscan_barcode_dataList = q; }
        }
        function onBlankPage(filename) {
            var f = String(filename);
            if (f.indexOf("/Folivant/ScanDoc/quickScan/") >= 0) { var q = ex.quickscan_blank_page; q.push(f); ex.quickscan_blank_page = q; }
            else {
                f = f.replace("file://", "").replace(w.homePath, "").replace("/Folivant/ScanDoc/", "");
                var b = ex.blank_page; b.push(f); ex.blank_page = b;
            }
        }
        function onSigRecognizeFinished() {
            // A quick scan's end of recognition that comes before the quick-scan signal is left to that signal.
            if (w.insert_append_scan_mode === "quick") { if (ex.quickExportWaiting) { ex.quickExportWaiting = false; ex.export_setting("quickScan"); } }
            else if (w.insert_append_scan_mode === "export") ex.export_setting("export");
        }
    }
    Connections {
        target: myEditJsonObject
        function onWriteExportJson() {
            myEditJsonObject.editExportJson("&filename&" + txtFileName.text + "&filenameTime&" + cboDateTimeFormat.currentIndex
                + "&imagefmt&" + cboFormat.currentIndex + "&quality&" + Math.round(sliderQuality.value)
                + "&multiPage&" + chkMultiPage.checked + "&searchable&" + chkSearchable.checked
                + "&OCR&" + cboOCR.currentIndex + "&savePath&" + txtSavePath.text);
        }
    }
    Connections {
        target: w
        function onDeleteImage() { ex.barcode_dataList = []; ex.blank_page = []; }
        function onSig_quickScan() {
            ex.barcodeModeRecogFunc();
            // Recognition still in hand: its end is still to come (it is reported after the flag drops).
            if (ex.barcodRecogeMode === 1 && BackEnd_CPP.ifBarcodeRecognizeFinished() === 1) {
                ex.quickExportWaiting = true;
                w.rect_mask.z = 10; w.lb_export_text = ex.t("recognizing..."); w.busyIndicator.running = true;
            } else ex.export_setting("quickScan");
        }
    }

    // Export settings stored with a template.
    function applyExport(t) {
        function val(key) { for (var i = 0; i + 1 < t.length; ++i) if (t[i] === key) return t[i + 1]; return undefined; }
        function setIndex(box, key) { var v = parseInt(val(key), 10); if (!isNaN(v) && v >= 0 && v < box.count) box.currentIndex = v; }
        var name = val("filename");
        if (name !== undefined && name !== "") txtFileName.text = name;
        setIndex(cboDateTimeFormat, "filenameTime");
        setIndex(cboFormat, "imagefmt");
        var q = parseInt(val("quality"), 10);
        if (!isNaN(q)) sliderQuality.value = q;
        if (val("multiPage") !== undefined) chkMultiPage.checked = val("multiPage") === "true";
        if (val("searchable") !== undefined) chkSearchable.checked = val("searchable") === "true";
        setIndex(cboOCR, "OCR");
        var path = val("savePath");
        if (path !== undefined && path !== "") setSavePath(path);
    }

    // A click on the file name: edit it in the name-input window.
    function editDocumentName() {
        var p = txtFileName.mapToGlobal(0, txtFileName.height * 2 / 3);
        w.startNameEdit("document", txtFileName.text, Math.round(p.x), Math.round(p.y));
    }
    Connections {
        target: w
        function onNameEditFinished(kind, text) { if (kind === "document" && text !== "") txtFileName.text = text; }
    }

    // Pages of one export in order: {name, angle}.
    function pagesOf(kind) {
        var pages = [];
        if (kind === "quickScan") {
            var qm = w.rectPreview.folderModel_QuickScan;
            for (var i = 0; i < qm.count; ++i) pages.push({ name: String(qm.get(i, "fileName")), angle: 0 });
            return pages;
        }
        var g = w.rectPreview.gridModel;
        for (var j = 0; j < g.count; ++j) {
            var e = g.get(j);
            var file = String(e.fileUrl);
            file = file.substr(file.lastIndexOf("/") + 1);
            if (file.indexOf("th") === 0) file = file.substr(2);
            if (e.imagetype === "pnm") file = file.replace(/\.jpg$/, ".pnm");
            pages.push({ name: file, angle: e.angle });
        }
        return pages;
    }

    function documentsOf(kind, pages) {
        var names = pages.map(function (p) { return p.name; });
        var barcodes = kind === "quickScan" ? quickscan_barcode_dataList : barcode_dataList;
        if (chkFileSplit.checked) {
            var split = cboSplit.currentIndex;
            if (split === 2) return { split: true, docs: Logic.splitByCount(pages, Math.max(1, parseInt(txtPageCount.text) || 1)) };
            if (split === 1) {
                var blanks = kind === "quickScan" ? quickscan_blank_page.map(function (f) { return f.substr(f.lastIndexOf("/") + 1); }) : blank_page;
                var dir = kind === "quickScan" ? w.homePath + "/Folivant/ScanDoc/quickScan/" : w.homePath + "/Folivant/ScanDoc/";
                var docs = [[]];
                pages.forEach(function (p) {
                    if (blanks.indexOf(p.name) >= 0) { BackEnd_CPP.deleteFile(dir + p.name); docs.push([]); }
                    else docs[docs.length - 1].push(p);
                });
                if (kind === "quickScan") quickscan_blank_page = []; else blank_page = [];
                return { split: true, docs: docs.filter(function (d) { return d.length > 0; }) };
            }
            var bdocs = [];
            pages.forEach(function (p, i) {
                var b = barcodeOf(barcodes, p.name);
                if (i === 0 || (b !== undefined && b !== "")) bdocs.push([]);
                bdocs[bdocs.length - 1].push(p);
            });
            return { split: true, docs: bdocs };
        }
        if (chkMultiPage.checked && multiPageAllowed) return { multi: true, docs: [pages] };
        return { single: true, docs: pages.map(function (p) { return [p]; }) };
    }

    function listText(doc) { return doc.map(function (p) { return p.name + "," + p.angle; }).join(","); }

    function targetFolder() { return uiTools.toLocalFile(txtSavePath.text); }

    // Next free number after last for <base>_NNNN.<ext> in the target folder.
    function freeNumber(folder, base, ext, n) {
        while (uiTools.exists(folder + "/" + base + "_" + Logic.paddingLeft(n) + "." + ext)) n += 1;
        return n;
    }

    function export_setting(kind) {
        // One export at a time: the one being written keeps its pages.
        if (job) { console.log("export waits:", kind); return; }
        var base = txtFileName.text;
        var now = new Date();
        var folder = targetFolder();
        if (kind === "export" && (chkFileSplit.checked && cboSplit.currentIndex === 0 || byBarcode())
                && BackEnd_CPP.ifBarcodeRecognizeFinished() === 1) { w.showMsgDialog(2, -15); return; }
        var pages = pagesOf(kind);
        if (kind === "export" && pages.length === 0) { w.showMsgDialog(2, -13); return; }
        var plan = documentsOf(kind, pages);
        var langs = Logic.ocrLanguages(chkSearchable.checked, cboOCR.currentText);
        if (plan.docs.length === 0) { w.rect_mask.z = -1; return; }
        console.log("export started:", kind, plan.docs.length);
        w.rect_mask.z = 10; w.lb_export_text = t("Exporting..."); w.busyIndicator.running = true;
        job = { kind: kind, plan: plan, base: base, now: now, folder: folder, langs: langs, fmt: formatText(), i: 0 };
        w.timer.setTimeout(function () { ex.writeDocuments(); }, 200);
    }

    function barcodesOf(kind) { return kind === "quickScan" ? quickscan_barcode_dataList : barcode_dataList; }
    function extOf(fmt) { return { "JPG": "jpg", "PDF": "pdf", "OFD": "ofd", "BMP": "bmp", "TIFF": "tif" }[fmt]; }
    function mergeFormat(fmt, plan) { return (fmt === "TIFF" && (plan.multi || plan.split)) ? "MTIF" : fmt; }

    // Naming of an export: its base, stamp, counter and the last number used in the folder.
    function namingStart(base, now, folder, fmt) {
        var st = { base: base, now: now, next: 0, counter: 1, stamp: Qt.formatDateTime(now, "yyyy_MM_dd_HHmmss") };
        var dateFmt = cboDateTimeFormat.currentIndex;
        if (!byBarcode() && dateFmt !== 1) {
            if (dateFmt === 2) st.base = base + "_" + Qt.formatDate(now, "dd_MM_yyyy");
            st.next = Logic.lastNumber(BackEnd_CPP.getLocalFileName(st.base, folder, fmt), st.base);
        }
        return st;
    }

    // The next document's name; a running number is taken from st.
    function documentName(st, doc, plan, barcodes, folder, ext) {
        var base = st.base, name;
        if (byBarcode()) {
            var codes = doc.map(function (p) { return barcodeOf(barcodes, p.name) || ""; }).filter(function (b) { return b !== ""; });
            name = codes.length > 0 ? codes.join("_") : Logic.handleGetTime("yyyy-MM-dd-HH-mm-ss-S", st.now) + "_Error";
            name = BackEnd_CPP.limitOutputNameLength(name);
            if (uiTools.exists(folder + "/" + name + "." + ext)) name = name + "_" + Logic.paddingLeft(freeNumber(folder, name, ext, 1));
        } else if (cboDateTimeFormat.currentIndex === 1) {
            name = plan.multi ? base + "_" + st.stamp : base + "_" + st.stamp + "_" + Logic.paddingLeft(st.counter);
            if (uiTools.exists(folder + "/" + name + "." + ext)) name = name + "_" + Logic.paddingLeft(freeNumber(folder, name, ext, 1));
        } else {
            st.next = st.next + 1;
            if (plan.multi && st.next === 0) name = base;
            else { if (st.next === 0) st.next = 1; st.next = freeNumber(folder, base, ext, st.next); name = base + "_" + Logic.paddingLeft(st.next); }
            if (name === base && uiTools.exists(folder + "/" + name + "." + ext)) { st.next = freeNumber(folder, base, ext, 1); name = base + "_" + Logic.paddingLeft(st.next); }
        }
        return name;
    }

    // The export being written: its plan and settings as they were when it
    // began, the document on the SDK's worker and the progress so far. The
    // window stays live meanwhile; the rest waits for mergeFinished.
    property var job: null
    readonly property bool exporting: job !== null
    // A close asked for while a document is written: after it, the export stops.
    property bool closeWanted: false
    property string progressText: ""

    function showProgress() {
        var j = job;
        var pages = 0, done = 0;
        j.plan.docs.forEach(function (d, k) { pages += d.length; if (k < j.done) done += d.length; });
        var seconds = Math.floor((Date.now() - j.started) / 1000);
        progressText = t("Exporting...") + " " + t("document %1 of %2").arg(Math.min(j.i + 1, j.plan.docs.length)).arg(j.plan.docs.length)
            + "\n" + t("%1 of %2 pages, %3 s").arg(done).arg(pages).arg(seconds);
        w.lb_export_text = progressText;
    }
    property bool writing: false
    Timer { interval: 1000; repeat: true; running: ex.writing; onTriggered: ex.showProgress() }
    // An Export asked for while one is written runs after it.
    property bool exportAgain: false

    function writeDocuments() {
        var j = job;
        j.failed = uiTools.isDir(j.folder) ? 0 : -12;
        j.multiFail = 0;
        j.done = 0;
        j.started = Date.now();
        j.dateFmt = cboDateTimeFormat.currentIndex;
        j.st = j.failed === 0 ? namingStart(j.base, j.now, j.folder, j.fmt) : null;
        writing = true;
        nextDocument();
    }

    function nextDocument() {
        var j = job;
        if (j.failed !== 0 || j.i >= j.plan.docs.length || closeWanted) { finishExport(); return; }
        var doc = j.plan.docs[j.i];
        j.name = documentName(j.st, doc, j.plan, barcodesOf(j.kind), j.folder, extOf(j.fmt));
        showProgress();
        if (BackEnd_CPP.mergeImgAsync(listText(doc), j.name, mergeFormat(j.fmt, j.plan), j.langs) !== 0)
            documentWritten(-1);
    }

    function documentWritten(r) {
        var j = job;
        if (r === 0) { j.st.counter += 1; r = BackEnd_CPP.moveMergeDoc(j.kind, j.name, j.folder, j.fmt); if (r !== 0) r = -12; }
        else if (j.plan.multi && j.dateFmt === 1 && !byBarcode()) j.multiFail = r;
        if (r !== 0) { j.failed = r; console.log("export failed:", j.name, r); }
        j.i += 1;
        j.done = j.i;
        showProgress();
        nextDocument();
    }
    Connections {
        target: BackEnd_CPP
        function onMergeFinished(result) { if (ex.job && ex.job.name !== undefined) ex.documentWritten(result); }
    }

    function finishExport() {
        var j = job;
        var stopped = j.failed === 0 && j.i < j.plan.docs.length;
        job = null;
        writing = false;
        w.busyIndicator.running = false;
        w.rect_mask.z = -1;
        console.log("export finished:", j.failed, j.plan.docs.length);
        if (closeWanted) {
            closeWanted = false;
            exportAgain = false;
            if (j.failed === 0 && !stopped) { exportDone(j); w.exportedAll = j.kind === "export"; }
            w.close();
            w.exportedAll = false;
            return;
        }
        if (j.failed !== 0) {
            lastFailure = String(j.failed);
            if (j.multiFail !== 0) w.showMsgDialog(1, j.multiFail);
            else w.showMsgDialog(2, -12);
        } else {
            exportDone(j);
            w.showMsgDialog(2, 15);
        }
        if (exportAgain) { exportAgain = false; startExport(); }
    }

    // What a successful export leaves behind.
    function exportDone(j) {
        if (chkOpenFileBrowser.checked) BackEnd_CPP.openFileBrowser(j.folder);
        if (j.kind === "export") {
            w.rectPreview.gridModel.clear();
            w.rectPreview.listModel.clear();
            BackEnd_CPP.cleanTmpScanDoc();
            BackEnd_CPP.cleanAllImg();
            barcode_dataList = []; blank_page = [];
        } else {
            j.plan.docs.forEach(function (d) { d.forEach(function (p) { BackEnd_CPP.deleteFile(w.homePath + "/Folivant/ScanDoc/quickScan/" + p.name); }); });
            if (quickscan_barcode_dataList.length > 0) { quickscan_barcode_dataList = []; BackEnd_CPP.cleanJsonFile(1); }
            quickscan_blank_page = [];
        }
    }

    function startExport() {
        if (job) { exportAgain = true; return; }
        w.insert_append_scan_mode = "export";
        if (w.scanner_name === "") { w.showMsgDialog(2, -14); return; }
        if (BackEnd_CPP.init() !== 0 || BackEnd_CPP.openScanner(w.scanner_name) !== 0) { w.showMsgDialog(2, -12); return; }
        tab.scan_setting("export");
        if (BackEnd_CPP.setProperty(w.scan_parameter) !== 0) return;
        barcodeModeRecogFunc();
        if (barcodRecogeMode === 1 && BackEnd_CPP.ifBarcodeRecognizeFinished() === 1) {
            w.rect_mask.z = 10; w.lb_export_text = t("recognizing..."); w.busyIndicator.running = true;
            return;
        }
        export_setting("export");
    }

    // The save folder, always as a file URL, shown from its start.
    function setSavePath(text) {
        var url = uiTools.folderUrl(String(text));
        if (url === "") return;
        txtSavePath.text = url;
        txtSavePath.cursorPosition = 0;
    }

    // The dialog opens at the current save folder; the folder chosen (or
    // typed) and confirmed is the one used.
    function openFolderDialog() { uiTools.chooseFolder(txtSavePath.text, ex.t("FileSavePath:")); }
    Connections {
        target: uiTools
        function onFolderChosen(url) { ex.setSavePath(url); }
    }

    component Lbl: Text { height: 25; verticalAlignment: Text.AlignVCenter; font.pixelSize: 13; minimumPixelSize: 7; fontSizeMode: Text.Fit }

    ScrollView {
        id: scroll
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: btnExport.top
        anchors.bottomMargin: 6
        clip: true
        contentWidth: availableWidth
        // The panel's heights less the Export row, which stands below it.
        contentHeight: Math.max((ex.tall ? 875 : 700) - 46, exportColumn.implicitHeight + 5)
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        Column {
            id: exportColumn
            objectName: "exportPanel"
            width: scroll.availableWidth - 14
            spacing: ex.tall ? 14 : 6
            CheckBox { id: chkFileSplit; objectName: "chkFileSplit"; text: ex.t("File Split")
                onToggled: { if (checked && (cboFormat.currentIndex === 0 || cboFormat.currentIndex === 3)) cboFormat.currentIndex = 1; ex.fileNameRule(); } }
            ComboBox { id: cboSplit; objectName: "cboSplit"; width: 250; height: 25; font.pixelSize: 12; enabled: chkFileSplit.checked
                model: [ex.t("Split by barcode"), ex.t("Split by blank page"), ex.t("Split by specify number of pages")]
                Accessible.name: ex.t("File Split"); onActivated: ex.fileNameRule() }
            TextField { id: txtPageCount; objectName: "txtPageCount"; width: 80; height: 28; text: "1"
                visible: chkFileSplit.checked && cboSplit.currentIndex === 2
                validator: IntValidator { bottom: 1; top: 100 } }
            Lbl { text: ex.t("FileName:"); width: parent.width }
            ComboBox { id: cboFileNameFormat; objectName: "cboFileNameFormat"; width: 250; height: 25; font.pixelSize: 12
                model: [ex.t("DateTime"), ex.t("Naming by barcode")]; Accessible.name: ex.t("FileName:")
                onActivated: ex.barcodeModeRecogFunc() }
            TextField { id: txtFileName; objectName: "txtFileName"; width: 250; height: 28; text: "Document"; maximumLength: 100
                readOnly: true
                visible: !ex.byBarcode(); Accessible.name: ex.t("FileName:")
                Keys.onReturnPressed: ex.editDocumentName()
                Keys.onSpacePressed: ex.editDocumentName()
                MouseArea { objectName: "fileNameArea"; anchors.fill: parent; onClicked: { txtFileName.forceActiveFocus(); ex.editDocumentName(); } } }
            ComboBox { id: cboDateTimeFormat; objectName: "cboDateTimeFormat"; width: 250; height: 25; font.pixelSize: 12; currentIndex: 1
                visible: !ex.byBarcode(); model: [ex.t("None"), "YYYY-MM-DD-hh-mm-ss", "DD-MM-YYYY"]; Accessible.name: ex.t("FileName:") }
            Lbl { text: ex.t("FileFormat:"); width: parent.width }
            ComboBox { id: cboFormat; objectName: "cboFormat"; width: 130; height: 25; font.pixelSize: 12; currentIndex: 1
                model: ["JPG", "PDF", "OFD", "BMP", "TIFF"]; Accessible.name: ex.t("FileFormat:")
                onCurrentIndexChanged: {
                    if (currentIndex === 3) sliderQuality.value = 75;
                    if (currentIndex !== 1 && currentIndex !== 2) chkSearchable.checked = false;
                } }
            Row {
                spacing: 4
                enabled: cboFormat.currentIndex !== 3
                Lbl { text: ex.t("SmallFile"); width: 60 }
                Slider { id: sliderQuality; objectName: "sliderQuality"; width: 130; from: 1; to: 100; stepSize: 1; value: 75; Accessible.name: ex.t("HighQuality") }
                Lbl { text: ex.t("HighQuality") + " " + Math.round(sliderQuality.value); width: 80 }
            }
            CheckBox { id: chkMultiPage; objectName: "chkMultiPage"; text: ex.t("MultiPage"); checked: true
                enabled: ex.multiPageAllowed }
            CheckBox { id: chkSearchable; objectName: "chkSearchable"; text: ex.t("Searchable")
                enabled: cboFormat.currentIndex === 1 || cboFormat.currentIndex === 2 }
            Row {
                spacing: 4
                Lbl { text: ex.t("OCR Language:"); width: 100 }
                ComboBox { id: cboOCR; objectName: "cboOCR"; width: 150; height: 25; font.pixelSize: 12; enabled: chkSearchable.checked
                    model: ["English", "ChinesePRC", "ChineseTaiwan", "Japanese", "Korean", "German", "French", "Italian",
                            "Spanish", "Portuguese", "Polish", "Russian", "Turkish", "Arabic"]
                    Accessible.name: ex.t("OCR Language:") }
            }
            Lbl { text: ex.t("FileSavePath:"); width: parent.width }
            Row {
                spacing: 4
                TextField { id: txtSavePath; objectName: "txtSavePath"; width: 200; height: 28; readOnly: true
                    Component.onCompleted: ex.setSavePath(Platform.StandardPaths.writableLocation(Platform.StandardPaths.DocumentsLocation))
                    Accessible.name: ex.t("FileSavePath:") }
                TextButton { objectName: "btnSavePath"; width: 40; height: 28; text: "..."; Accessible.name: ex.t("FileSavePath:"); onClicked: ex.openFolderDialog() }
            }
            CheckBox { id: chkOpenFileBrowser; objectName: "chkOpenFileBrowser"; text: ex.t("OpenFileBrowser") }
        }
    }
    // Always in sight, below the scrolled settings.
    TextButton { id: btnExport; objectName: "btnExport"; anchors.left: parent.left; anchors.bottom: parent.bottom
        width: 80; height: 40; text: ex.t("Export"); onClicked: ex.startExport() }
}
