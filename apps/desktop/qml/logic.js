.pragma library
// Pure helpers of the user interface: message texts, names, the property JSON.

var sdkNames = {
    "-300": "CB_STATUS_IL_READ_IMAGE_FAIL", "-299": "CB_STATUS_IL_AUTO_DESKEW_EX_FAIL",
    "-298": "CB_STATUS_IL_AUTO_CROP_FAIL", "-297": "CB_STATUS_IL_PUNCH_HOLE_REMOVAL_FAIL",
    "-296": "CB_STATUS_IL_REMOVE_BLANK_PAGE_FAIL", "-295": "CB_STATUS_IL_APPLY_CONTRAST_FAIL",
    "-294": "CB_STATUS_IL_APPLY_GAMMA_FAIL", "-293": "CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL",
    "-292": "CB_STATUS_IL_REDUCE_BORDER_FAIL", "-291": "CB_STATUS_IL_AUTO_DENSITY_FAIL",
    "-290": "CB_STATUS_IL_AUTO_ENHANCE_FAIL", "-289": "CB_STATUS_IL_REMOVE_BACKGROUND_FAIL",
    "-288": "CB_STATUS_IL_CHARACTER_ENHANCEMENT_FAIL", "-287": "CB_STATUS_IL_CONVERT_FAIL",
    "-286": "CB_STATUS_IL_SAVE_FAIL", "-285": "CB_STATUS_IL_RESIZE_FAIL",
    "-284": "CB_STATUS_IL_ROTATE_FAIL", "-283": "CB_STATUS_MERGE_FAIL",
    "-282": "CB_STATUS_MERGE_OUT_OF_MEMORY", "-281": "CB_STATUS_MERGE_FILE_NOT_EXIST",
    "-280": "CB_STATUS_IL_APPLY_HISTOGRAM_FAIL", "-279": "CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL",
    "-278": "CB_STATUS_IL_APPLY_SHARPEN_FAIL", "-277": "CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL",
    "-276": "CB_STATUS_IL_REDTYPE_ENHANCE_FAIL",
    "-200": "PAPER_STATUS_NO_PAPER", "-199": "PAPER_STATUS_ON_DOCUMENT_TRAY",
    "-198": "PAPER_STATUS_LOADING", "-197": "PAPER_STATUS_EJECTING", "-196": "PAPER_STATUS_JAM",
    "-195": "PAPER_STATUS_ERROR_FEEDING", "-194": "PAPER_STATUS_COVER_OPENED",
    "-193": "PAPER_STATUS_SCANNING", "-192": "PAPER_STATUS_MULTIFEED",
    "-191": "PAPER_STATUS_XFER_CONDITION",
    "-100": "FAIL", "-99": "NO_INIT", "-98": "NOT_YET_OPEN_DEVICE", "-97": "DEVICE_ALREADY_OPEN",
    "-96": "INVALID_SOURCE", "-95": "ONLY_SUPPORT_COLOR_MODE", "-94": "NO_SUPPORT_EJECT",
    "-93": "PAPER_NOT_READY", "-92": "INVALID_SERIALNUM", "-91": "FORMAT_NOT_SUPPORT",
    "-90": "NO_CALIBRATION_DATA", "-89": "NO_DEVICES", "-88": "NO_DEVICE_NAME", "-87": "NO_SOURCE",
    "-86": "FILE_NO_EXIST", "-85": "FUNCTION_NOT_SUPPORT", "-84": "INVALID_PARAM",
    "-83": "NO_SCAN_PARAM", "-82": "OPEN_FAIL_INVALID_HANDLE",
    "0": "SUCCESS", "1": "SANE_STATUS_UNSUPPORTED", "2": "SANE_STATUS_CANCELLED",
    "3": "SANE_STATUS_DEVICE_BUSY", "4": "SANE_STATUS_INVAL", "5": "SANE_STATUS_EOF",
    "6": "SANE_STATUS_JAMMED", "7": "SANE_STATUS_NO_DOCS", "8": "SANE_STATUS_COVER_OPEN",
    "9": "SANE_STATUS_IO_ERROR", "10": "SANE_STATUS_NO_MEM", "11": "SANE_STATUS_ACCESS_DENIED",
    "200": "PAPER_STATUS_READY", "300": "CB_STATUS_SUCCESS",
    "301": "CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS", "302": "CB_STATUS_MERGE_SUCCESS"
};

var appTexts = {
    "-1": "DeviceCap.json file corruption!",
    "-2": "Please scan first before insert scan",
    "-3": "No Device Please open scanner and reload again.",
    "-4": "Can not find match device!",
    "-5": "Can not edit text. QT version not supported.",
    "-6": "Reset scanner fail. Please restart Folivant and reset scanner ",
    "-7": "The editing window for template name has been opened please finish editing template name first.",
    "-8": "The editing window for export document name has been opened please finish editing export document name first.",
    "-9": "deviceCap.json not found.",
    "-10": "Folivant_InputText not found",
    "-11": "No Device: Set up fail storage",
    "-12": "Move Documaent fail!",
    "-13": "No file to export!",
    "-14": "Please open scanner and export file again.",
    "-15": "Still recognizing...",
    "10": "Calibration finish.", "11": "Set up successful storage.", "12": "Scanner disconnect.",
    "13": "Scanner connect.", "14": "Please put in calibration paper", "15": "Export file success."
};

var questionTexts = {
    "1": "Still have pictures to export. Quit Folivnt2\uFF1F",
    "2": "Clean all scan images?"
};

// Source text of a message (before translation); "" when the pair has no entry,
// except that an SDK code without a name shows its number.
function sourceText(kind, code) {
    var key = String(code);
    if (kind === 1)
        return sdkNames.hasOwnProperty(key) ? "QVXSS_ERRCODE_" + sdkNames[key] : key;
    if (kind === 2)
        return appTexts.hasOwnProperty(key) ? appTexts[key] : "";
    if (kind === 3)
        return questionTexts.hasOwnProperty(key) ? questionTexts[key] : "";
    return "";
}

function paddingLeft(text) {
    text = String(text);
    while (text.length < 4) text = "0" + text;
    return text;
}

// Date pattern letters: y year, M month, d day, H hour, m minute, s second, q quarter, S milliseconds.
function handleGetTime(pattern, date) {
    var d = date || new Date();
    var fields = { "M": d.getMonth() + 1, "d": d.getDate(), "H": d.getHours(), "m": d.getMinutes(),
                   "s": d.getSeconds(), "q": Math.floor((d.getMonth() + 3) / 3) };
    var out = pattern.replace(/y+/g, function (run) {
        var y = String(d.getFullYear());
        return run.length >= 4 ? y : y.substr(4 - run.length);
    });
    out = out.replace(/([MdHmsq])\1?/g, function (run, letter) {
        var v = String(fields[letter]);
        return run.length === 1 ? v : (v.length < 2 ? "0" + v : v);
    });
    return out.replace(/S/g, String(d.getMilliseconds()));
}

// Device-box entries from the SDK's comma-joined list. Returns
// {entries:[{model, name}], mappedName, errors:[codes of message 2]}.
function deviceKeyOf(name) {
    var prefix = name.split("-")[0];
    if (prefix === "MN4471Device") return "J36W";
    var words = name.split(" ").filter(function (w) { return w.length > 0; });
    return words.length > 1 ? words[1] : "";
}

// "source" by scan-type state, command, index and insert side.
function sourceValue(state, command, index, insertSide) {
    var adf = ["ADF-Front", "ADF-Back", "ADF-Duplex"];
    if (state === "flatBed") return "Flatbed";
    if (state === "ADF_flatBed") return index === 3 ? "Flatbed" : (index >= 0 && index < 3 ? adf[index] : "ADF-Duplex");
    if (command === "insert") {
        if (insertSide === "front") return "ADF-Front";
        if (insertSide === "back") return "ADF-Back";
        return "ADF-Duplex";
    }
    return index >= 0 && index < 3 ? adf[index] : "ADF-Duplex";
}

// The property JSON: s holds the settings; the object keeps the key order and is compact.
function propertyJson(s) {
    var quick = s.command === "quickScan";
    var o = {};
    o["savepath"] = s.home + "/Folivant/ScanDoc" + (quick ? "/quickScan" : "");
    o["imagefmt"] = quick || s.imagetype === "jpg" ? "jpeg" : "pnm";
    o["thumbnail"] = !quick;
    o["filename-format"] = "PIC-tick-3";
    o["power-save-time"] = s.powerSave;
    o["barcode-type"] = ["ALL", "QRCODE"];
    var src = sourceValue(s.scanTypeState, s.command, s.scanTypeIndex, s.insertSide);
    o["source"] = src;
    if (s.scanTypeState === "flatBed") o["scan-count"] = 1;
    o["mode"] = ["lineart", "gray", "color"][s.modeIndex] || "color";
    o["resolution"] = s.resolution || "";
    o["paper-size"] = (!s.paperEnabled || s.paper === "AutoSize") ? "user_def" : s.paper;
    o["quality"] = (quick || s.command === "export") ? s.exportQuality : 99;
    o["swcrop"] = s.swcrop;
    o["swdeskew"] = s.swdeskew;
    o["remove-blankpage"] = s.removeBlank ? 4 : false;
    o["multifeed"] = s.multifeed;
    o["brightness"] = s.brightness;
    o["contrast"] = s.contrast;
    o["borderfill"] = s.borderfill;
    o["remove-punchhole"] = s.punchhole;
    o["redtypedoc-enhancement"] = s.redhead;
    o["autorotate"] = s.autorotate;
    o["autoenhance"] = s.autoenhance;
    if (s.stapleSplit) {
        if (s.stapleVertical) { o["manual-rotate-front"] = 90; o["manual-rotate-back"] = 270; }
        o["split"] = 1;
        o["reorder-type"] = s.binding;
        o["jpegxfer"] = false;
    } else {
        o["jpegxfer"] = s.imagetype === "jpg";
    }
    return JSON.stringify(o);
}

// Multi-page grid geometry.
function gridColumns(width) { return Math.max(1, Math.round(width / 210)); }
function gridRows(height) { return Math.max(1, Math.round(height / 297)); }
function viewPages(count, perPage) { return Math.ceil(count / perPage); }

// Document lists for the export: split by page count n (0: none).
function splitByCount(pages, n) {
    var docs = [];
    for (var i = 0; i < pages.length; ++i) {
        if (i % n === 0) docs.push([]);
        docs[docs.length - 1].push(pages[i]);
    }
    return docs;
}

// Split at blank pages (listed in blanks, dropped); empty documents are not kept.
function splitByBlank(pages, blanks) {
    var docs = [[]];
    for (var i = 0; i < pages.length; ++i) {
        if (blanks.indexOf(pages[i]) >= 0) { docs.push([]); continue; }
        docs[docs.length - 1].push(pages[i]);
    }
    return docs.filter(function (d) { return d.length > 0; });
}

// Highest used number from getLocalFileName's answer.
function lastNumber(answer, base) {
    answer = String(answer).replace(/\n$/, "");
    if (answer === "NOFILE") return -1;
    if (answer === "SERNUM") return 0;
    var rest = answer.substr(base.length + 1);
    var dot = rest.lastIndexOf(".");
    if (dot >= 0) rest = rest.substr(0, dot);
    var n = parseInt(rest, 10);
    return isNaN(n) ? -1 : n;
}

function ocrLanguages(searchable, language) {
    if (!searchable) return "disable";
    return language === "English" ? "English" : language + ",English";
}

// Zoom ratio of a cell's image: sW,sH source size, cW,cH cell size, turned when the angle is not a multiple of 180.
function zoomRatio(step, sW, sH, cW, cH, turned, doubleMode) {
    if (Math.abs(sH - sW) < 100) return cW / sW * 0.8;
    var portrait = sH - sW >= 100;
    var r;
    if (step === 1) {
        if (!turned) r = portrait ? (doubleMode ? cH / sH * 0.8 : cH / sH) : cW / sW;
        else r = portrait ? cW / sH : cH / sW;
    } else if (step === 2) {
        if (!portrait && !turned) r = cW / sW;
        else if (portrait && turned) r = cW / sH;
        else {
            var r1 = portrait ? cH / sH : cH / sW;
            var r3 = portrait ? cW / sW : cW / sH;
            r = r3 > r1 ? r1 + (r3 - r1) / 2 : r3;
        }
    } else {
        r = turned ? cW / sH : cW / sW;
    }
    return r * 0.9;
}

// Page file of a thumbnail URL and back.
function pageOfThumb(url, imagetype) {
    var u = url.replace("/ScanDoc/thPIC", "/ScanDoc/PIC");
    return imagetype === "pnm" ? u.replace(/\.jpg$/, ".pnm") : u;
}
function thumbOfPage(url) {
    return url.replace("/ScanDoc/PIC", "/ScanDoc/thPIC").replace(/\.pnm$/, ".jpg");
}
