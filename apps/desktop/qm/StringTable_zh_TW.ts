<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>Popup</name>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL</source>
        <translation>讀取影像失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL</source>
        <translation>自動校正歪斜失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_CROP_FAIL</source>
        <translation>自動裁切失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_PUNCH_HOLE_REMOVAL_FAIL</source>
        <translation>去除打孔失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_FAIL</source>
        <translation>去除空白頁失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL</source>
        <translation>調整對比度失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_GAMMA_FAIL</source>
        <translation>調整伽瑪失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL</source>
        <translation>調整亮度失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REDUCE_BORDER_FAIL</source>
        <translation>去除黑邊失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DENSITY_FAIL</source>
        <translation>自動濃度失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ENHANCE_FAIL</source>
        <translation>自動增強失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BACKGROUND_FAIL</source>
        <translation>去除背景失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_CHARACTER_ENHANCEMENT_FAIL</source>
        <translation>文字增強失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL</source>
        <translation>儲存影像失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_FAIL</source>
        <translation>縮放影像失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_ROTATE_FAIL</source>
        <translation>旋轉影像失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL</source>
        <translation>合併檔案失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_OUT_OF_MEMORY</source>
        <translation>合併檔案時記憶體不足</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_FILE_NOT_EXIST</source>
        <translation>要合併的檔案不存在</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL</source>
        <translation>依解析度縮放失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL</source>
        <translation>自動旋轉失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_NO_PAPER</source>
        <translation>找不到文件。&lt;br /&gt;請將文件或圖片放入掃描器後開始掃描。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_LOADING</source>
        <translation>正在進紙</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_JAM</source>
        <translation>卡紙</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING</source>
        <translation>進紙失敗！</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED</source>
        <translation>掃描器上蓋已開啟。&lt;br /&gt;無法開始掃描。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_SCANNING</source>
        <translation>正在掃描</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_MULTIFEED</source>
        <translation>掃描器偵測到多張紙同時進入。&lt;br /&gt;請開啟掃描器上蓋，從進紙器取出紙張，&lt;br /&gt;必要時將紙張撥鬆並壓平邊角。&lt;br /&gt;重新放紙後再開始掃描。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FAIL</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_INIT</source>
        <translation>請先初始化。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE</source>
        <translation>尚未開啟裝置。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_DEVICE_ALREADY_OPEN</source>
        <translation>裝置已開啟。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_SOURCE</source>
        <translation>無效的掃描來源。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_ONLY_SUPPORT_COLOR_MODE</source>
        <translation>僅支援彩色模式。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_SUPPORT_EJECT</source>
        <translation>不支援退紙。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_NOT_READY</source>
        <translation>找不到文件。&lt;br /&gt;請將文件或圖片放入掃描器後開始掃描。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_SERIALNUM</source>
        <translation>無效的序號。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FORMAT_NOT_SUPPORT</source>
        <translation>不支援此格式。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_CALIBRATION_DATA</source>
        <translation>沒有校正資料。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_DEVICES</source>
        <translation>沒有裝置</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_DEVICE_NAME</source>
        <translation>沒有裝置名稱。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FILE_NO_EXIST</source>
        <translation>檔案不存在。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT</source>
        <translation>不支援此功能。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_PARAM</source>
        <translation>無效的參數。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_SCAN_PARAM</source>
        <translation>沒有掃描參數。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE</source>
        <translation>開啟失敗：無效的控制代碼</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SUCCESS</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_UNSUPPORTED</source>
        <translation>掃描介面：不支援。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_CANCELLED</source>
        <translation>掃描已取消</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_DEVICE_BUSY</source>
        <translation>掃描介面：&lt;br /&gt;裝置忙碌。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_INVAL</source>
        <translation>掃描介面：&lt;br /&gt;無效的狀態。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_EOF</source>
        <translation>掃描介面：&lt;br /&gt;檔案結束。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_NO_DOCS</source>
        <translation>沒有文件。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_COVER_OPEN</source>
        <translation>掃描介面：&lt;br /&gt;上蓋已開啟。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_IO_ERROR</source>
        <translation>找不到掃描器！&lt;br /&gt;請拔下掃描器的電源變壓器&lt;br /&gt;再重新連接，以檢查電源連接。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_NO_MEM</source>
        <translation>掃描介面：&lt;br /&gt;記憶體不足。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_ACCESS_DENIED</source>
        <translation>掃描介面：&lt;br /&gt;拒絕存取。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS</source>
        <translation>回呼狀態：&lt;br /&gt;合併成功。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REDTYPE_ENHANCE_FAIL</source>
        <translation>紅字增強失敗</translation>
    </message>
    <message>
        <source>DeviceCap.json file corruption!</source>
        <translation>DeviceCap.json 檔案已損毀！</translation>
    </message>
    <message>
        <source>Please scan first before insert scan</source>
        <translation>插入掃描前請先掃描</translation>
    </message>
    <message>
        <source>No Device Please open scanner and reload again.</source>
        <translation>沒有裝置&lt;br /&gt;請開啟掃描器後重新載入。</translation>
    </message>
    <message>
        <source>Can not find match device!</source>
        <translation>找不到相符的裝置！</translation>
    </message>
    <message>
        <source>Can not edit text. QT version not supported.</source>
        <translation>無法編輯文字。&lt;br /&gt;不支援此 QT 版本。</translation>
    </message>
    <message>
        <source>Reset scanner fail. Please restart Folivant and reset scanner </source>
        <translation>重設掃描器失敗。&lt;br /&gt;請重新啟動 Folivant 並重設掃描器</translation>
    </message>
    <message>
        <source>The editing window for template name has been opened please finish editing template name first.</source>
        <translation>範本名稱編輯視窗已開啟，&lt;br /&gt;請先完成範本名稱的編輯。</translation>
    </message>
    <message>
        <source>The editing window for export document name has been opened please finish editing export document name first.</source>
        <translation>匯出檔名編輯視窗已開啟，&lt;br /&gt;請先完成匯出檔名的編輯。</translation>
    </message>
    <message>
        <source>deviceCap.json not found.</source>
        <translation>找不到 deviceCap.json。</translation>
    </message>
    <message>
        <source>Folivant_InputText not found</source>
        <translation>找不到 Folivant 的文字輸入程式</translation>
    </message>
    <message>
        <source>No Device: Set up fail storage</source>
        <translation>沒有裝置：&lt;br /&gt;設定儲存失敗</translation>
    </message>
    <message>
        <source>Move Documaent fail!</source>
        <translation>移動檔案失敗！</translation>
    </message>
    <message>
        <source>No file to export!</source>
        <translation>沒有可匯出的檔案！</translation>
    </message>
    <message>
        <source>Please open scanner and export file again.</source>
        <translation>請開啟掃描器後再匯出檔案。</translation>
    </message>
    <message>
        <source>Still recognizing...</source>
        <translation>仍在辨識中...</translation>
    </message>
    <message>
        <source>Calibration finish.</source>
        <translation>校正完成。</translation>
    </message>
    <message>
        <source>Set up successful storage.</source>
        <translation>設定已儲存。</translation>
    </message>
    <message>
        <source>Scanner disconnect.</source>
        <translation>掃描器已中斷連線。</translation>
    </message>
    <message>
        <source>Scanner connect.</source>
        <translation>掃描器已連線。</translation>
    </message>
    <message>
        <source>Please put in calibration paper</source>
        <translation>請放入校正紙</translation>
    </message>
    <message>
        <source>Export file success.</source>
        <translation>匯出檔案成功。</translation>
    </message>
    <message>
        <source>Still have pictures to export. Quit Folivnt2？</source>
        <translation>仍有圖片未匯出。&lt;br /&gt;是否結束 Folivant？</translation>
    </message>
    <message>
        <source>Clean all scan images?</source>
        <translation>清除所有掃描圖片？</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Doing Calibration...</source>
        <translation>正在校正...</translation>
    </message>
    <message>
        <source>InsertScan</source>
        <translation>插入掃描</translation>
    </message>
    <message>
        <source>Insert side</source>
        <translation>插入掃描面</translation>
    </message>
    <message>
        <source>Front</source>
        <translation>正面</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>背面</translation>
    </message>
    <message>
        <source>Duplex</source>
        <translation>雙面</translation>
    </message>
    <message>
        <source>RotateLeft</source>
        <translation>向左旋轉</translation>
    </message>
    <message>
        <source>RotateRight</source>
        <translation>向右旋轉</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>刪除</translation>
    </message>
    <message>
        <source>CleanImages</source>
        <translation>清除圖片</translation>
    </message>
    <message>
        <source>FileSearch</source>
        <translation>檔案搜尋</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>校正</translation>
    </message>
    <message>
        <source>First page</source>
        <translation>第一頁</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>上一頁</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>下一頁</translation>
    </message>
    <message>
        <source>Last page</source>
        <translation>最後一頁</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>縮小</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>放大</translation>
    </message>
    <message>
        <source>Whole page</source>
        <translation>整頁</translation>
    </message>
    <message>
        <source>Page width</source>
        <translation>頁寬</translation>
    </message>
    <message>
        <source>Single page</source>
        <translation>單頁</translation>
    </message>
    <message>
        <source>Double page</source>
        <translation>雙頁</translation>
    </message>
    <message>
        <source>Multi page</source>
        <translation>多頁</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>裝置</translation>
    </message>
    <message>
        <source>reload</source>
        <translation>重新整理</translation>
    </message>
    <message>
        <source>Scan_Setting</source>
        <translation>掃描</translation>
    </message>
    <message>
        <source>Export_Setting</source>
        <translation>匯出</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Template:</source>
        <translation>範本：</translation>
    </message>
    <message>
        <source>Template</source>
        <translation>範本</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>儲存</translation>
    </message>
    <message>
        <source>ScanType:</source>
        <translation>掃描方式：</translation>
    </message>
    <message>
        <source>ScanMode:</source>
        <translation>色彩模式：</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>解析度：</translation>
    </message>
    <message>
        <source>PaperSize:</source>
        <translation>紙張：</translation>
    </message>
    <message>
        <source>ADF Front</source>
        <translation>進紙器正面</translation>
    </message>
    <message>
        <source>ADF Back</source>
        <translation>進紙器背面</translation>
    </message>
    <message>
        <source>ADF Duplex</source>
        <translation>進紙器雙面</translation>
    </message>
    <message>
        <source>Flatbed Reflective</source>
        <translation>平台</translation>
    </message>
    <message>
        <source>Lineart</source>
        <translation>黑白</translation>
    </message>
    <message>
        <source>Gray</source>
        <translation>灰階</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>彩色</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>影像</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>進階</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>掃描</translation>
    </message>
    <message>
        <source>QuickScan</source>
        <translation>快速掃描</translation>
    </message>
    <message>
        <source>Defaults</source>
        <translation>預設值</translation>
    </message>
    <message>
        <source>Sleep Mode</source>
        <translation>睡眠模式</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>開啟</translation>
    </message>
    <message>
        <source>AutoCrop:</source>
        <translation>自動裁切：</translation>
    </message>
    <message>
        <source>AutoDeskew:</source>
        <translation>自動校正歪斜：</translation>
    </message>
    <message>
        <source>RemoveBlankPage:</source>
        <translation>去除空白頁：</translation>
    </message>
    <message>
        <source>MultifeedDetect:</source>
        <translation>重張偵測：</translation>
    </message>
    <message>
        <source>Brightness:</source>
        <translation>亮度：</translation>
    </message>
    <message>
        <source>Contrast:</source>
        <translation>對比度：</translation>
    </message>
    <message>
        <source>Borderfill:</source>
        <translation>邊緣填補：</translation>
    </message>
    <message>
        <source>RemovePunchhole:</source>
        <translation>去除打孔：</translation>
    </message>
    <message>
        <source>RedHeadEnhance:</source>
        <translation>紅頭增強：</translation>
    </message>
    <message>
        <source>Document Type:</source>
        <translation>文件類型：</translation>
    </message>
    <message>
        <source>Not Apply</source>
        <translation>不套用</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自動</translation>
    </message>
    <message>
        <source>AutoRotate:</source>
        <translation>自動旋轉：</translation>
    </message>
    <message>
        <source>CoverDetect:</source>
        <translation>封面偵測：</translation>
    </message>
    <message>
        <source>Staple Split</source>
        <translation>裝訂拆分</translation>
    </message>
    <message>
        <source>Binding left</source>
        <translation>左側裝訂</translation>
    </message>
    <message>
        <source>Binding right</source>
        <translation>右側裝訂</translation>
    </message>
    <message>
        <source>Paper placed horizontally</source>
        <translation>紙張橫放</translation>
    </message>
    <message>
        <source>Paper placed vertically</source>
        <translation>紙張直放</translation>
    </message>
    <message>
        <source>File Split</source>
        <translation>檔案拆分</translation>
    </message>
    <message>
        <source>Split by barcode</source>
        <translation>依條碼拆分</translation>
    </message>
    <message>
        <source>Split by blank page</source>
        <translation>依空白頁拆分</translation>
    </message>
    <message>
        <source>Split by specify number of pages</source>
        <translation>依指定頁數拆分</translation>
    </message>
    <message>
        <source>FileName:</source>
        <translation>檔名：</translation>
    </message>
    <message>
        <source>DateTime</source>
        <translation>日期時間</translation>
    </message>
    <message>
        <source>Naming by barcode</source>
        <translation>依條碼命名</translation>
    </message>
    <message>
        <source>None</source>
        <translation>無</translation>
    </message>
    <message>
        <source>FileFormat:</source>
        <translation>檔案格式：</translation>
    </message>
    <message>
        <source>SmallFile</source>
        <translation>小檔案</translation>
    </message>
    <message>
        <source>HighQuality</source>
        <translation>高畫質</translation>
    </message>
    <message>
        <source>MultiPage</source>
        <translation>多頁</translation>
    </message>
    <message>
        <source>Searchable</source>
        <translation>可搜尋</translation>
    </message>
    <message>
        <source>OCR Language:</source>
        <translation>辨識語言：</translation>
    </message>
    <message>
        <source>FileSavePath:</source>
        <translation>儲存路徑：</translation>
    </message>
    <message>
        <source>OpenFileBrowser</source>
        <translation>開啟資料夾</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>匯出</translation>
    </message>
    <message>
        <source>Exporting...</source>
        <translation>正在匯出...</translation>
    </message>
    <message>
        <source>document %1 of %2</source>
        <translation>第 %1 份文件，共 %2 份</translation>
    </message>
    <message>
        <source>%1 of %2 pages, %3 s</source>
        <translation>%1/%2 頁，%3 秒</translation>
    </message>
    <message>
        <source>recognizing...</source>
        <translation>正在辨識...</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Page  </source>
        <translation>正在產生第  </translation>
    </message>
    <message>
        <source>  is being generated.</source>
        <translation>  頁</translation>
    </message>
</context>
</TS>
