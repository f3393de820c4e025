#!/usr/bin/env python3
"""Writes the three translation sources in apps/desktop/qm from the table below."""
import os
from xml.sax.saxutils import escape

N = "QVXSS_ERRCODE_"
# (source, English or None for unchanged/absent, simplified Chinese, traditional Chinese); None: no entry.
POPUP = [
    (N + "CB_STATUS_IL_READ_IMAGE_FAIL", "=", "读取图像失败", "讀取影像失敗"),
    (N + "CB_STATUS_IL_AUTO_DESKEW_EX_FAIL", "=", "自动纠偏失败", "自動校正歪斜失敗"),
    (N + "CB_STATUS_IL_AUTO_CROP_FAIL", "=", "自动裁切失败", "自動裁切失敗"),
    (N + "CB_STATUS_IL_PUNCH_HOLE_REMOVAL_FAIL", "=", "去除装订孔失败", "去除打孔失敗"),
    (N + "CB_STATUS_IL_REMOVE_BLANK_PAGE_FAIL", "=", "去除空白页失败", "去除空白頁失敗"),
    (N + "CB_STATUS_IL_APPLY_CONTRAST_FAIL", "=", "调整对比度失败", "調整對比度失敗"),
    (N + "CB_STATUS_IL_APPLY_GAMMA_FAIL", "=", "调整伽马失败", "調整伽瑪失敗"),
    (N + "CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL", "=", "调整亮度失败", "調整亮度失敗"),
    (N + "CB_STATUS_IL_REDUCE_BORDER_FAIL", "=", "去除黑边失败", "去除黑邊失敗"),
    (N + "CB_STATUS_IL_AUTO_DENSITY_FAIL", "=", "自动浓度失败", "自動濃度失敗"),
    (N + "CB_STATUS_IL_AUTO_ENHANCE_FAIL", "=", "自动增强失败", "自動增強失敗"),
    (N + "CB_STATUS_IL_REMOVE_BACKGROUND_FAIL", "=", "去除背景失败", "去除背景失敗"),
    (N + "CB_STATUS_IL_CHARACTER_ENHANCEMENT_FAIL", "=", "文字增强失败", "文字增強失敗"),
    (N + "CB_STATUS_IL_CONVERT_FAIL", "=", None, None),
    (N + "CB_STATUS_IL_SAVE_FAIL", "=", "保存图像失败", "儲存影像失敗"),
    (N + "CB_STATUS_IL_RESIZE_FAIL", "=", "缩放图像失败", "縮放影像失敗"),
    (N + "CB_STATUS_IL_ROTATE_FAIL", "=", "旋转图像失败", "旋轉影像失敗"),
    (N + "CB_STATUS_MERGE_FAIL", "=", "合并文件失败", "合併檔案失敗"),
    (N + "CB_STATUS_MERGE_OUT_OF_MEMORY", "=", "合并文件时内存不足", "合併檔案時記憶體不足"),
    (N + "CB_STATUS_MERGE_FILE_NOT_EXIST", "=", "要合并的文件不存在", "要合併的檔案不存在"),
    (N + "CB_STATUS_IL_APPLY_HISTOGRAM_FAIL", "=", None, None),
    (N + "CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL", "=", "按分辨率缩放失败", "依解析度縮放失敗"),
    (N + "CB_STATUS_IL_APPLY_SHARPEN_FAIL", "=", None, None),
    (N + "CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL", "=", "自动旋转失败", "自動旋轉失敗"),
    (N + "PAPER_STATUS_NO_PAPER", "Cannot find a document. <br /> Please put the document or image in your scanner to begin the scan process.", "找不到文件。<br />请将文件或图片放入扫描仪后开始扫描。", "找不到文件。<br />請將文件或圖片放入掃描器後開始掃描。"),
    (N + "PAPER_STATUS_ON_DOCUMENT_TRAY", "=", None, None),
    (N + "PAPER_STATUS_LOADING", "=", "正在进纸", "正在進紙"),
    (N + "PAPER_STATUS_EJECTING", "=", None, None),
    (N + "PAPER_STATUS_JAM", "Paper jam", "卡纸", "卡紙"),
    (N + "PAPER_STATUS_ERROR_FEEDING", "Feeding paper failure!", "进纸失败！", "進紙失敗！"),
    (N + "PAPER_STATUS_COVER_OPENED", "The paper cover is open. <br /> The scan cannot start.", "扫描仪盖板已打开。<br />无法开始扫描。", "掃描器上蓋已開啟。<br />無法開始掃描。"),
    (N + "PAPER_STATUS_SCANNING", "=", "正在扫描", "正在掃描"),
    (N + "PAPER_STATUS_MULTIFEED", "The scanner has detected multiple sheets on the image sensor. <br /> Please open the scanner cover and remove paper from the ADF <br /> fan the paper and flatten corners and edges if necessary. <br /> Reload the scanner and restart scanning.", "扫描仪检测到多张纸同时进入。<br />请打开扫描仪盖板，从进纸器取出纸张，<br />必要时将纸张散开并压平边角。<br />重新放纸后再开始扫描。", "掃描器偵測到多張紙同時進入。<br />請開啟掃描器上蓋，從進紙器取出紙張，<br />必要時將紙張撥鬆並壓平邊角。<br />重新放紙後再開始掃描。"),
    (N + "PAPER_STATUS_XFER_CONDITION", "=", None, None),
    (N + "FAIL", "Fail", "失败", "失敗"),
    (N + "NO_INIT", "Please init first.", "请先初始化。", "請先初始化。"),
    (N + "NOT_YET_OPEN_DEVICE", "Not yes open device.", "尚未打开设备。", "尚未開啟裝置。"),
    (N + "DEVICE_ALREADY_OPEN", "Device already open.", "设备已打开。", "裝置已開啟。"),
    (N + "INVALID_SOURCE", "Invalid source.", "无效的扫描来源。", "無效的掃描來源。"),
    (N + "ONLY_SUPPORT_COLOR_MODE", "Support color mode only.", "仅支持彩色模式。", "僅支援彩色模式。"),
    (N + "NO_SUPPORT_EJECT", "No support eject.", "不支持退纸。", "不支援退紙。"),
    (N + "PAPER_NOT_READY", "Cannot find a document. <br /> Please put the document or image in your scanner to begin the scan process.", "找不到文件。<br />请将文件或图片放入扫描仪后开始扫描。", "找不到文件。<br />請將文件或圖片放入掃描器後開始掃描。"),
    (N + "INVALID_SERIALNUM", "Invalid serial number.", "无效的序列号。", "無效的序號。"),
    (N + "FORMAT_NOT_SUPPORT", "Format not support.", "不支持此格式。", "不支援此格式。"),
    (N + "NO_CALIBRATION_DATA", "No Calibratiin data.", "没有校准数据。", "沒有校正資料。"),
    (N + "NO_DEVICES", "=", "没有设备", "沒有裝置"),
    (N + "NO_DEVICE_NAME", "No device name.", "没有设备名称。", "沒有裝置名稱。"),
    (N + "NO_SOURCE", "=", None, None),
    (N + "FILE_NO_EXIST", "File no exist.", "文件不存在。", "檔案不存在。"),
    (N + "FUNCTION_NOT_SUPPORT", "Function not support.", "不支持此功能。", "不支援此功能。"),
    (N + "INVALID_PARAM", "Invalid param.", "无效的参数。", "無效的參數。"),
    (N + "NO_SCAN_PARAM", "No scan papram.", "没有扫描参数。", "沒有掃描參數。"),
    (N + "OPEN_FAIL_INVALID_HANDLE", "=", "打开失败：无效的句柄", "開啟失敗：無效的控制代碼"),
    (N + "SUCCESS", "Success", "成功", "成功"),
    (N + "SANE_STATUS_UNSUPPORTED", "Sane status unsupported.", "扫描接口：不支持。", "掃描介面：不支援。"),
    (N + "SANE_STATUS_CANCELLED", "=", "扫描已取消", "掃描已取消"),
    (N + "SANE_STATUS_DEVICE_BUSY", "Sane Status :  <br /> Device busy.", "扫描接口：<br />设备忙。", "掃描介面：<br />裝置忙碌。"),
    (N + "SANE_STATUS_INVAL", "Sane Status: <br /> Status inval.", "扫描接口：<br />无效的状态。", "掃描介面：<br />無效的狀態。"),
    (N + "SANE_STATUS_EOF", "Sane Status: <br /> End of file.", "扫描接口：<br />文件结束。", "掃描介面：<br />檔案結束。"),
    (N + "SANE_STATUS_JAMMED", "=", None, None),
    (N + "SANE_STATUS_NO_DOCS", "No documents.", "没有文件。", "沒有文件。"),
    (N + "SANE_STATUS_COVER_OPEN", "Sane Status: <br /> Cover open.", "扫描接口：<br />盖板已打开。", "掃描介面：<br />上蓋已開啟。"),
    (N + "SANE_STATUS_IO_ERROR", "Scanner not found! <br /> Please check the power connection by disconnecting the power adapter <br /> from the scanner and then reconnecting it.", "找不到扫描仪！<br />请拔下扫描仪的电源适配器<br />再重新连接，以检查电源连接。", "找不到掃描器！<br />請拔下掃描器的電源變壓器<br />再重新連接，以檢查電源連接。"),
    (N + "SANE_STATUS_NO_MEM", "Sane Status: <br /> No memory.", "扫描接口：<br />内存不足。", "掃描介面：<br />記憶體不足。"),
    (N + "SANE_STATUS_ACCESS_DENIED", "Sane Status: <br /> Status access denied.", "扫描接口：<br />拒绝访问。", "掃描介面：<br />拒絕存取。"),
    (N + "PAPER_STATUS_READY", "=", None, None),
    (N + "CB_STATUS_SUCCESS", "=", None, None),
    (N + "CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS", "=", None, None),
    (N + "CB_STATUS_MERGE_SUCCESS", "Callback Status: <br /> Merge success.", "回调状态：<br />合并成功。", "回呼狀態：<br />合併成功。"),
    (N + "CB_STATUS_IL_REDTYPE_ENHANCE_FAIL", "=", "红字增强失败", "紅字增強失敗"),
    ("DeviceCap.json file corruption!", "=", "DeviceCap.json 文件已损坏！", "DeviceCap.json 檔案已損毀！"),
    ("Please scan first before insert scan", "=", "插入扫描前请先扫描", "插入掃描前請先掃描"),
    ("No Device Please open scanner and reload again.", "No Device <br /> Please open scanner and reload again.", "没有设备<br />请打开扫描仪后重新加载。", "沒有裝置<br />請開啟掃描器後重新載入。"),
    ("Can not find match device!", "=", "找不到匹配的设备！", "找不到相符的裝置！"),
    ("Can not edit text. QT version not supported.", "Can not edit text. <br /> QT version not supported.", "无法编辑文字。<br />不支持此 QT 版本。", "無法編輯文字。<br />不支援此 QT 版本。"),
    ("Reset scanner fail. Please restart Folivant and reset scanner ", "Reset scanner fail. <br /> Please restart Folivant and reset scanner ", "重置扫描仪失败。<br />请重新启动 Folivant 并重置扫描仪", "重設掃描器失敗。<br />請重新啟動 Folivant 並重設掃描器"),
    ("The editing window for template name has been opened please finish editing template name first.", "The editing window for template name has been opened <br /> please finish editing template name first.", "模板名称编辑窗口已打开，<br />请先完成模板名称的编辑。", "範本名稱編輯視窗已開啟，<br />請先完成範本名稱的編輯。"),
    ("The editing window for export document name has been opened please finish editing export document name first.", "The editing window for export document name has been opened <br /> please finish editing export document name first.", "导出文件名编辑窗口已打开，<br />请先完成导出文件名的编辑。", "匯出檔名編輯視窗已開啟，<br />請先完成匯出檔名的編輯。"),
    ("deviceCap.json not found.", "=", "找不到 deviceCap.json。", "找不到 deviceCap.json。"),
    ("Folivant_InputText not found", "Folivant's InputText program not found", "找不到 Folivant 的文字输入程序", "找不到 Folivant 的文字輸入程式"),
    ("No Device: Set up fail storage", "No Device: <br /> Set up fail storage", "没有设备：<br />设置保存失败", "沒有裝置：<br />設定儲存失敗"),
    ("Move Documaent fail!", "=", "移动文件失败！", "移動檔案失敗！"),
    ("No file to export!", "=", "没有可导出的文件！", "沒有可匯出的檔案！"),
    ("Please open scanner and export file again.", "=", "请打开扫描仪后再导出文件。", "請開啟掃描器後再匯出檔案。"),
    ("Still recognizing...", "=", "仍在识别中...", "仍在辨識中..."),
    ("Calibration finish.", "=", "校准完成。", "校正完成。"),
    ("Set up successful storage.", "=", "设置已保存。", "設定已儲存。"),
    ("Scanner disconnect.", "=", "扫描仪已断开。", "掃描器已中斷連線。"),
    ("Scanner connect.", "=", "扫描仪已连接。", "掃描器已連線。"),
    ("Please put in calibration paper", "=", "请放入校准纸", "請放入校正紙"),
    ("Export file success.", "Export file finish.", "导出文件成功。", "匯出檔案成功。"),
    ("Still have pictures to export. Quit Folivnt2\uff1f", "Still have pictures to export. <br /> Quit Folivnt\uff1f", "仍有图片未导出。<br />是否退出 Folivant？", "仍有圖片未匯出。<br />是否結束 Folivant？"),
    ("Clean all scan images?", "=", "清除所有扫描图片？", "清除所有掃描圖片？"),
    ("Ok", "=", "确定", "確定"),
    ("Cancel", "=", "取消", "取消"),
    ("Doing Calibration...", "=", "正在校准...", "正在校正..."),
    ("multifeed occurs", None, "发生重张进纸", None),
    # Controls of the other documents.
    ("InsertScan", "Scan", "插入扫描", "插入掃描"),
    ("Insert side", "=", "插入扫描面", "插入掃描面"),
    ("Front", "=", "正面", "正面"), ("Back", "=", "背面", "背面"), ("Duplex", "=", "双面", "雙面"),
    ("RotateLeft", "=", "向左旋转", "向左旋轉"), ("RotateRight", "=", "向右旋转", "向右旋轉"),
    ("Delete", "=", "删除", "刪除"), ("CleanImages", "=", "清除图片", "清除圖片"),
    ("FileSearch", "=", "文件搜索", "檔案搜尋"), ("Calibration", "=", "校准", "校正"),
    ("First page", "=", "第一页", "第一頁"), ("Previous page", "=", "上一页", "上一頁"),
    ("Next page", "=", "下一页", "下一頁"), ("Last page", "=", "最后一页", "最後一頁"),
    ("Zoom out", "=", "缩小", "縮小"), ("Zoom in", "=", "放大", "放大"),
    ("Whole page", "=", "整页", "整頁"), ("Page width", "=", "页宽", "頁寬"),
    ("Single page", "=", "单页", "單頁"), ("Double page", "=", "双页", "雙頁"), ("Multi page", "=", "多页", "多頁"),
    ("Device", "=", "设备", "裝置"), ("reload", "=", "刷新", "重新整理"),
    ("Scan_Setting", "Scan", "扫描", "掃描"), ("Export_Setting", "Export", "导出", "匯出"), ("Setting", "=", "设置", "設定"),
    ("Template:", "=", "模板：", "範本："), ("Template", "=", "模板", "範本"), ("Save", "=", "保存", "儲存"),
    ("ScanType:", "=", "扫描方式：", "掃描方式："), ("ScanMode:", "=", "颜色模式：", "色彩模式："),
    ("Resolution:", "=", "分辨率：", "解析度："), ("PaperSize:", "=", "纸张：", "紙張："),
    ("ADF Front", "=", "进纸器正面", "進紙器正面"), ("ADF Back", "=", "进纸器背面", "進紙器背面"),
    ("ADF Duplex", "=", "进纸器双面", "進紙器雙面"), ("Flatbed Reflective", "=", "平板", "平台"),
    ("Lineart", "=", "黑白", "黑白"), ("Gray", "=", "灰度", "灰階"), ("Color", "=", "彩色", "彩色"),
    ("IP", "=", "图像", "影像"), ("Advanced", "=", "高级", "進階"),
    ("Scan", "=", "扫描", "掃描"), ("QuickScan", "=", "快速扫描", "快速掃描"), ("Defaults", "=", "默认值", "預設值"),
    ("Sleep Mode", "=", "睡眠模式", "睡眠模式"),
    ("Disable", "=", "关闭", "關閉"), ("Enable", "=", "开启", "開啟"),
    ("AutoCrop:", "=", "自动裁切：", "自動裁切："), ("AutoDeskew:", "=", "自动纠偏：", "自動校正歪斜："),
    ("RemoveBlankPage:", "=", "去除空白页：", "去除空白頁："), ("MultifeedDetect:", "=", "重张检测：", "重張偵測："),
    ("Brightness:", "=", "亮度：", "亮度："), ("Contrast:", "=", "对比度：", "對比度："), ("Borderfill:", "=", "边缘填充：", "邊緣填補："),
    ("RemovePunchhole:", "=", "去除装订孔：", "去除打孔："), ("RedHeadEnhance:", "=", "红头增强：", "紅頭增強："),
    ("Document Type:", "=", "文件类型：", "文件類型："), ("Not Apply", "=", "不应用", "不套用"), ("Auto", "=", "自动", "自動"),
    ("AutoRotate:", "=", "自动旋转：", "自動旋轉："), ("CoverDetect:", "=", "封面检测：", "封面偵測："),
    ("Staple Split", "=", "装订拆分", "裝訂拆分"), ("Binding left", "=", "左侧装订", "左側裝訂"), ("Binding right", "=", "右侧装订", "右側裝訂"),
    ("Paper placed horizontally", "=", "纸张横放", "紙張橫放"), ("Paper placed vertically", "=", "纸张竖放", "紙張直放"),
    ("File Split", "=", "文件拆分", "檔案拆分"), ("Split by barcode", "=", "按条码拆分", "依條碼拆分"),
    ("Split by blank page", "=", "按空白页拆分", "依空白頁拆分"), ("Split by specify number of pages", "=", "按指定页数拆分", "依指定頁數拆分"),
    ("FileName:", "=", "文件名：", "檔名："), ("DateTime", "=", "日期时间", "日期時間"), ("Naming by barcode", "=", "按条码命名", "依條碼命名"),
    ("None", "=", "无", "無"), ("FileFormat:", "=", "文件格式：", "檔案格式："),
    ("SmallFile", "=", "小文件", "小檔案"), ("HighQuality", "=", "高画质", "高畫質"),
    ("MultiPage", "=", "多页", "多頁"), ("Searchable", "=", "可搜索", "可搜尋"), ("OCR Language:", "=", "识别语言：", "辨識語言："),
    ("FileSavePath:", "=", "保存路径：", "儲存路徑："), ("OpenFileBrowser", "=", "打开文件夹", "開啟資料夾"),
    ("Export", "=", "导出", "匯出"), ("Exporting...", "=", "正在导出...", "正在匯出..."),
    ("document %1 of %2", "=", "第 %1 个文档，共 %2 个", "第 %1 份文件，共 %2 份"),
    ("%1 of %2 pages, %3 s", "=", "%1/%2 页，%3 秒", "%1/%2 頁，%3 秒"), ("recognizing...", "=", "正在识别...", "正在辨識..."),
]
MAIN = [("Page  ", "=", "正在生成第  ", "正在產生第  "), ("  is being generated.", "=", "  页", "  頁")]


def write(path, lang, col):
    out = ['<?xml version="1.0" encoding="utf-8"?>', '<!DOCTYPE TS>', '<TS version="2.1" language="%s">' % lang]
    for ctx, rows in (("Popup", POPUP), ("main", MAIN)):
        out.append("<context>\n    <name>%s</name>" % ctx)
        for row in rows:
            text = row[col]
            if text is None:
                continue
            if text == "=":
                text = row[0]
            out.append("    <message>\n        <source>%s</source>\n        <translation>%s</translation>\n    </message>"
                       % (escape(row[0]), escape(text)))
        out.append("</context>")
    out.append("</TS>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qm")
write(os.path.join(here, "StringTable_en_US.ts"), "en_US", 1)
write(os.path.join(here, "StringTable_zh_CN.ts"), "zh_CN", 2)
write(os.path.join(here, "StringTable_zh_TW.ts"), "zh_TW", 3)
