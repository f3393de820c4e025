import QtQuick 2.15
import QtTest 1.15
import "../../qml/logic.js" as Logic

// The user interface's pure rules: property JSON, message texts, names and splits.
TestCase {
    name: "Logic"

    function settings(over) {
        var s = { command: "append", home: "/home/u", imagetype: "jpg", powerSave: 10,
                  scanTypeState: "ADF", scanTypeIndex: 2, insertSide: "", modeIndex: 2, resolution: "300",
                  paperEnabled: true, paper: "AutoSize", exportQuality: 75,
                  swcrop: true, swdeskew: true, removeBlank: true, multifeed: false, brightness: 0, contrast: 0,
                  borderfill: 2, punchhole: false, redhead: false, autorotate: true, autoenhance: true,
                  stapleSplit: false, stapleVertical: false, binding: 1 };
        for (var k in over) s[k] = over[k];
        return s;
    }

    function test_defaultJson() {
        compare(Logic.propertyJson(settings({})),
                '{"savepath":"/home/u/Folivant/ScanDoc","imagefmt":"jpeg","thumbnail":true,"filename-format":"PIC-tick-3",'
                + '"power-save-time":10,"barcode-type":["ALL","QRCODE"],"source":"ADF-Duplex","mode":"color","resolution":"300",'
                + '"paper-size":"user_def","quality":99,"swcrop":true,"swdeskew":true,"remove-blankpage":4,"multifeed":false,'
                + '"brightness":0,"contrast":0,"borderfill":2,"remove-punchhole":false,"redtypedoc-enhancement":false,'
                + '"autorotate":true,"autoenhance":true,"jpegxfer":true}');
    }

    function test_jsonVariants_data() {
        return [
            { tag: "flatbed only", over: { scanTypeState: "flatBed", scanTypeIndex: 0, command: "insert" },
              has: ['"source":"Flatbed","scan-count":1,'] },
            { tag: "feeder and flatbed, Flatbed Reflective", over: { scanTypeState: "ADF_flatBed", scanTypeIndex: 3 },
              has: ['"source":"Flatbed","mode"'] },
            { tag: "insert before a side", over: { command: "insert", scanTypeIndex: 0 }, has: ['"source":"ADF-Duplex"'] },
            { tag: "insert back", over: { command: "insert", insertSide: "back" }, has: ['"source":"ADF-Back"'] },
            { tag: "quick", over: { command: "quickScan", imagetype: "pnm" },
              has: ['"savepath":"/home/u/Folivant/ScanDoc/quickScan","imagefmt":"jpeg","thumbnail":false', '"quality":75'] },
            { tag: "no JPEG", over: { imagetype: "pnm" }, has: ['"imagefmt":"pnm"', '"jpegxfer":false}'] },
            { tag: "staple split", over: { stapleSplit: true, stapleVertical: true, binding: 2, autorotate: false },
              has: ['"autorotate":false', '"manual-rotate-front":90,"manual-rotate-back":270,"split":1,"reorder-type":2,"jpegxfer":false}'] },
            { tag: "paper disabled", over: { paperEnabled: false, paper: "A4" }, has: ['"paper-size":"user_def"'] },
            { tag: "paper named", over: { paper: "A4" }, has: ['"paper-size":"A4"'] },
            { tag: "sleep box value kept", over: { powerSave: 30 }, has: ['"power-save-time":30,'] },
            { tag: "no resolution", over: { resolution: "" }, has: ['"resolution":"",'] },
            { tag: "gray, blank pages off", over: { modeIndex: 1, removeBlank: false }, has: ['"mode":"gray"', '"remove-blankpage":false'] },
            { tag: "home with quote and backslash", over: { home: '/h/a"b\\c' }, has: ['"savepath":"/h/a\\"b\\\\c/Folivant/ScanDoc"'] }
        ];
    }
    function test_jsonVariants(row) {
        var j = Logic.propertyJson(settings(row.over));
        for (var i = 0; i < row.has.length; ++i) verify(j.indexOf(row.has[i]) >= 0, j);
        var o = JSON.parse(j);
        var keys = Object.keys(o);
        compare(keys[0], "savepath");
        compare(keys[keys.length - 1], "jpegxfer");
        verify(j.indexOf(" ") < 0 || row.over.home !== undefined);
    }

    function test_messageTexts_data() {
        return [
            { kind: 1, code: -82, text: "QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE" },
            { kind: 1, code: -276, text: "QVXSS_ERRCODE_CB_STATUS_IL_REDTYPE_ENHANCE_FAIL" },
            { kind: 1, code: -192, text: "QVXSS_ERRCODE_PAPER_STATUS_MULTIFEED" },
            { kind: 1, code: 12345, text: "12345" },
            { kind: 2, code: -2, text: "Please scan first before insert scan" },
            { kind: 2, code: 99, text: "" },
            { kind: 3, code: 1, text: "Still have pictures to export. Quit Folivnt2\uFF1F" },
            { kind: 4, code: 0, text: "" }
        ];
    }
    function test_messageTexts(row) { compare(Logic.sourceText(row.kind, row.code), row.text); }

    function test_names() {
        compare(Logic.paddingLeft(7), "0007");
        compare(Logic.paddingLeft("12345"), "12345");
        var d = new Date(2026, 0, 5, 7, 8, 9, 45);
        compare(Logic.handleGetTime("yyyy-MM-dd-HH-mm-ss-S", d), "2026-01-05-07-08-09-45");
        compare(Logic.handleGetTime("yy/M/d q", d), "26/1/5 1");
        compare(Logic.deviceKeyOf("quorvex QA410 scanner"), "QA410");
        compare(Logic.deviceKeyOf("MN4471Device-2"), "J36W");
        compare(Logic.deviceKeyOf("lonely"), "");
        compare(Logic.ocrLanguages(true, "Japanese"), "Japanese,English");
        compare(Logic.ocrLanguages(true, "English"), "English");
        compare(Logic.ocrLanguages(false, "Japanese"), "disable");
        compare(Logic.lastNumber("Document_0007.pdf\n", "Document"), 7);
        compare(Logic.lastNumber("SERNUM", "Document"), 0);
        compare(Logic.lastNumber("NOFILE", "Document"), -1);
    }

    function test_splits() {
        compare(Logic.splitByCount([1, 2, 3, 4, 5], 2), [[1, 2], [3, 4], [5]]);
        compare(Logic.splitByBlank([1, 2, 3, 4, 5], [3]), [[1, 2], [4, 5]]);
        compare(Logic.splitByBlank([1, 2, 3], [1, 2]), [[3]]);
        compare(Logic.gridColumns(840) * Logic.gridRows(600), 8);
        compare(Logic.viewPages(9, 8), 2);
        compare(Logic.viewPages(0, 8), 0);
    }

    function test_zoom() {
        // 100 taller than wide is portrait; 99 is nearly square.
        fuzzyCompare(Logic.zoomRatio(2, 200, 300, 400, 400, false, false), (400 / 300 + (2 - 400 / 300) / 2) * 0.9, 1e-9);
        fuzzyCompare(Logic.zoomRatio(2, 200, 299, 400, 400, false, false), 400 / 200 * 0.8, 1e-9);
        fuzzyCompare(Logic.zoomRatio(3, 200, 400, 300, 300, true, false), 300 / 400 * 0.9, 1e-9);
    }
}
