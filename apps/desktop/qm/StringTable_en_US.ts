<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Popup</name>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_CROP_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_CROP_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_PUNCH_HOLE_REMOVAL_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_PUNCH_HOLE_REMOVAL_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_GAMMA_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_GAMMA_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REDUCE_BORDER_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_REDUCE_BORDER_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DENSITY_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DENSITY_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ENHANCE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ENHANCE_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BACKGROUND_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BACKGROUND_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_CHARACTER_ENHANCEMENT_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_CHARACTER_ENHANCEMENT_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_CONVERT_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_ROTATE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_ROTATE_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_OUT_OF_MEMORY</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_MERGE_OUT_OF_MEMORY</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_FILE_NOT_EXIST</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_MERGE_FILE_NOT_EXIST</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_HISTOGRAM_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_HISTOGRAM_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_SHARPEN_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_SHARPEN_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_NO_PAPER</source>
        <translation>Cannot find a document. &lt;br /&gt; Please put the document or image in your scanner to begin the scan process.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_ON_DOCUMENT_TRAY</source>
        <translation>QVXSS_ERRCODE_PAPER_STATUS_ON_DOCUMENT_TRAY</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_LOADING</source>
        <translation>QVXSS_ERRCODE_PAPER_STATUS_LOADING</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_EJECTING</source>
        <translation>QVXSS_ERRCODE_PAPER_STATUS_EJECTING</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_JAM</source>
        <translation>Paper jam</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING</source>
        <translation>Feeding paper failure!</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED</source>
        <translation>The paper cover is open. &lt;br /&gt; The scan cannot start.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_SCANNING</source>
        <translation>QVXSS_ERRCODE_PAPER_STATUS_SCANNING</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_MULTIFEED</source>
        <translation>The scanner has detected multiple sheets on the image sensor. &lt;br /&gt; Please open the scanner cover and remove paper from the ADF &lt;br /&gt; fan the paper and flatten corners and edges if necessary. &lt;br /&gt; Reload the scanner and restart scanning.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_XFER_CONDITION</source>
        <translation>QVXSS_ERRCODE_PAPER_STATUS_XFER_CONDITION</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FAIL</source>
        <translation>Fail</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_INIT</source>
        <translation>Please init first.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE</source>
        <translation>Not yes open device.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_DEVICE_ALREADY_OPEN</source>
        <translation>Device already open.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_SOURCE</source>
        <translation>Invalid source.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_ONLY_SUPPORT_COLOR_MODE</source>
        <translation>Support color mode only.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_SUPPORT_EJECT</source>
        <translation>No support eject.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_NOT_READY</source>
        <translation>Cannot find a document. &lt;br /&gt; Please put the document or image in your scanner to begin the scan process.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_SERIALNUM</source>
        <translation>Invalid serial number.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FORMAT_NOT_SUPPORT</source>
        <translation>Format not support.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_CALIBRATION_DATA</source>
        <translation>No Calibratiin data.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_DEVICES</source>
        <translation>QVXSS_ERRCODE_NO_DEVICES</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_DEVICE_NAME</source>
        <translation>No device name.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_SOURCE</source>
        <translation>QVXSS_ERRCODE_NO_SOURCE</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FILE_NO_EXIST</source>
        <translation>File no exist.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT</source>
        <translation>Function not support.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_PARAM</source>
        <translation>Invalid param.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_SCAN_PARAM</source>
        <translation>No scan papram.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE</source>
        <translation>QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SUCCESS</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_UNSUPPORTED</source>
        <translation>Sane status unsupported.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_CANCELLED</source>
        <translation>QVXSS_ERRCODE_SANE_STATUS_CANCELLED</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_DEVICE_BUSY</source>
        <translation>Sane Status :  &lt;br /&gt; Device busy.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_INVAL</source>
        <translation>Sane Status: &lt;br /&gt; Status inval.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_EOF</source>
        <translation>Sane Status: &lt;br /&gt; End of file.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_JAMMED</source>
        <translation>QVXSS_ERRCODE_SANE_STATUS_JAMMED</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_NO_DOCS</source>
        <translation>No documents.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_COVER_OPEN</source>
        <translation>Sane Status: &lt;br /&gt; Cover open.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_IO_ERROR</source>
        <translation>Scanner not found! &lt;br /&gt; Please check the power connection by disconnecting the power adapter &lt;br /&gt; from the scanner and then reconnecting it.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_NO_MEM</source>
        <translation>Sane Status: &lt;br /&gt; No memory.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_ACCESS_DENIED</source>
        <translation>Sane Status: &lt;br /&gt; Status access denied.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_READY</source>
        <translation>QVXSS_ERRCODE_PAPER_STATUS_READY</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_SUCCESS</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_SUCCESS</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_SUCCESS</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS</source>
        <translation>Callback Status: &lt;br /&gt; Merge success.</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REDTYPE_ENHANCE_FAIL</source>
        <translation>QVXSS_ERRCODE_CB_STATUS_IL_REDTYPE_ENHANCE_FAIL</translation>
    </message>
    <message>
        <source>DeviceCap.json file corruption!</source>
        <translation>DeviceCap.json file corruption!</translation>
    </message>
    <message>
        <source>Please scan first before insert scan</source>
        <translation>Please scan first before insert scan</translation>
    </message>
    <message>
        <source>No Device Please open scanner and reload again.</source>
        <translation>No Device &lt;br /&gt; Please open scanner and reload again.</translation>
    </message>
    <message>
        <source>Can not find match device!</source>
        <translation>Can not find match device!</translation>
    </message>
    <message>
        <source>Can not edit text. QT version not supported.</source>
        <translation>Can not edit text. &lt;br /&gt; QT version not supported.</translation>
    </message>
    <message>
        <source>Reset scanner fail. Please restart Folivant and reset scanner </source>
        <translation>Reset scanner fail. &lt;br /&gt; Please restart Folivant and reset scanner </translation>
    </message>
    <message>
        <source>The editing window for template name has been opened please finish editing template name first.</source>
        <translation>The editing window for template name has been opened &lt;br /&gt; please finish editing template name first.</translation>
    </message>
    <message>
        <source>The editing window for export document name has been opened please finish editing export document name first.</source>
        <translation>The editing window for export document name has been opened &lt;br /&gt; please finish editing export document name first.</translation>
    </message>
    <message>
        <source>deviceCap.json not found.</source>
        <translation>deviceCap.json not found.</translation>
    </message>
    <message>
        <source>Folivant_InputText not found</source>
        <translation>Folivant's InputText program not found</translation>
    </message>
    <message>
        <source>No Device: Set up fail storage</source>
        <translation>No Device: &lt;br /&gt; Set up fail storage</translation>
    </message>
    <message>
        <source>Move Documaent fail!</source>
        <translation>Move Documaent fail!</translation>
    </message>
    <message>
        <source>No file to export!</source>
        <translation>No file to export!</translation>
    </message>
    <message>
        <source>Please open scanner and export file again.</source>
        <translation>Please open scanner and export file again.</translation>
    </message>
    <message>
        <source>Still recognizing...</source>
        <translation>Still recognizing...</translation>
    </message>
    <message>
        <source>Calibration finish.</source>
        <translation>Calibration finish.</translation>
    </message>
    <message>
        <source>Set up successful storage.</source>
        <translation>Set up successful storage.</translation>
    </message>
    <message>
        <source>Scanner disconnect.</source>
        <translation>Scanner disconnect.</translation>
    </message>
    <message>
        <source>Scanner connect.</source>
        <translation>Scanner connect.</translation>
    </message>
    <message>
        <source>Please put in calibration paper</source>
        <translation>Please put in calibration paper</translation>
    </message>
    <message>
        <source>Export file success.</source>
        <translation>Export file finish.</translation>
    </message>
    <message>
        <source>Still have pictures to export. Quit Folivnt2？</source>
        <translation>Still have pictures to export. &lt;br /&gt; Quit Folivnt？</translation>
    </message>
    <message>
        <source>Clean all scan images?</source>
        <translation>Clean all scan images?</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Doing Calibration...</source>
        <translation>Doing Calibration...</translation>
    </message>
    <message>
        <source>InsertScan</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Insert side</source>
        <translation>Insert side</translation>
    </message>
    <message>
        <source>Front</source>
        <translation>Front</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Duplex</source>
        <translation>Duplex</translation>
    </message>
    <message>
        <source>RotateLeft</source>
        <translation>RotateLeft</translation>
    </message>
    <message>
        <source>RotateRight</source>
        <translation>RotateRight</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>CleanImages</source>
        <translation>CleanImages</translation>
    </message>
    <message>
        <source>FileSearch</source>
        <translation>FileSearch</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>First page</source>
        <translation>First page</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>Previous page</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>Next page</translation>
    </message>
    <message>
        <source>Last page</source>
        <translation>Last page</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>Zoom out</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>Zoom in</translation>
    </message>
    <message>
        <source>Whole page</source>
        <translation>Whole page</translation>
    </message>
    <message>
        <source>Page width</source>
        <translation>Page width</translation>
    </message>
    <message>
        <source>Single page</source>
        <translation>Single page</translation>
    </message>
    <message>
        <source>Double page</source>
        <translation>Double page</translation>
    </message>
    <message>
        <source>Multi page</source>
        <translation>Multi page</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>reload</source>
        <translation>reload</translation>
    </message>
    <message>
        <source>Scan_Setting</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Export_Setting</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>Setting</translation>
    </message>
    <message>
        <source>Template:</source>
        <translation>Template:</translation>
    </message>
    <message>
        <source>Template</source>
        <translation>Template</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>ScanType:</source>
        <translation>ScanType:</translation>
    </message>
    <message>
        <source>ScanMode:</source>
        <translation>ScanMode:</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>Resolution:</translation>
    </message>
    <message>
        <source>PaperSize:</source>
        <translation>PaperSize:</translation>
    </message>
    <message>
        <source>ADF Front</source>
        <translation>ADF Front</translation>
    </message>
    <message>
        <source>ADF Back</source>
        <translation>ADF Back</translation>
    </message>
    <message>
        <source>ADF Duplex</source>
        <translation>ADF Duplex</translation>
    </message>
    <message>
        <source>Flatbed Reflective</source>
        <translation>Flatbed Reflective</translation>
    </message>
    <message>
        <source>Lineart</source>
        <translation>Lineart</translation>
    </message>
    <message>
        <source>Gray</source>
        <translation>Gray</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Color</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>QuickScan</source>
        <translation>QuickScan</translation>
    </message>
    <message>
        <source>Defaults</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <source>Sleep Mode</source>
        <translation>Sleep Mode</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Disable</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Enable</translation>
    </message>
    <message>
        <source>AutoCrop:</source>
        <translation>AutoCrop:</translation>
    </message>
    <message>
        <source>AutoDeskew:</source>
        <translation>AutoDeskew:</translation>
    </message>
    <message>
        <source>RemoveBlankPage:</source>
        <translation>RemoveBlankPage:</translation>
    </message>
    <message>
        <source>MultifeedDetect:</source>
        <translation>MultifeedDetect:</translation>
    </message>
    <message>
        <source>Brightness:</source>
        <translation>Brightness:</translation>
    </message>
    <message>
        <source>Contrast:</source>
        <translation>Contrast:</translation>
    </message>
    <message>
        <source>Borderfill:</source>
        <translation>Borderfill:</translation>
    </message>
    <message>
        <source>RemovePunchhole:</source>
        <translation>RemovePunchhole:</translation>
    </message>
    <message>
        <source>RedHeadEnhance:</source>
        <translation>RedHeadEnhance:</translation>
    </message>
    <message>
        <source>Document Type:</source>
        <translation>Document Type:</translation>
    </message>
    <message>
        <source>Not Apply</source>
        <translation>Not Apply</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>AutoRotate:</source>
        <translation>AutoRotate:</translation>
    </message>
    <message>
        <source>CoverDetect:</source>
        <translation>CoverDetect:</translation>
    </message>
    <message>
        <source>Staple Split</source>
        <translation>Staple Split</translation>
    </message>
    <message>
        <source>Binding left</source>
        <translation>Binding left</translation>
    </message>
    <message>
        <source>Binding right</source>
        <translation>Binding right</translation>
    </message>
    <message>
        <source>Paper placed horizontally</source>
        <translation>Paper placed horizontally</translation>
    </message>
    <message>
        <source>Paper placed vertically</source>
        <translation>Paper placed vertically</translation>
    </message>
    <message>
        <source>File Split</source>
        <translation>File Split</translation>
    </message>
    <message>
        <source>Split by barcode</source>
        <translation>Split by barcode</translation>
    </message>
    <message>
        <source>Split by blank page</source>
        <translation>Split by blank page</translation>
    </message>
    <message>
        <source>Split by specify number of pages</source>
        <translation>Split by specify number of pages</translation>
    </message>
    <message>
        <source>FileName:</source>
        <translation>FileName:</translation>
    </message>
    <message>
        <source>DateTime</source>
        <translation>DateTime</translation>
    </message>
    <message>
        <source>Naming by barcode</source>
        <translation>Naming by barcode</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>FileFormat:</source>
        <translation>FileFormat:</translation>
    </message>
    <message>
        <source>SmallFile</source>
        <translation>SmallFile</translation>
    </message>
    <message>
        <source>HighQuality</source>
        <translation>HighQuality</translation>
    </message>
    <message>
        <source>MultiPage</source>
        <translation>MultiPage</translation>
    </message>
    <message>
        <source>Searchable</source>
        <translation>Searchable</translation>
    </message>
    <message>
        <source>OCR Language:</source>
        <translation>OCR Language:</translation>
    </message>
    <message>
        <source>FileSavePath:</source>
        <translation>FileSavePath:</translation>
    </message>
    <message>
        <source>OpenFileBrowser</source>
        <translation>OpenFileBrowser</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Exporting...</source>
        <translation>Exporting...</translation>
    </message>
    <message>
        <source>document %1 of %2</source>
        <translation>document %1 of %2</translation>
    </message>
    <message>
        <source>%1 of %2 pages, %3 s</source>
        <translation>%1 of %2 pages, %3 s</translation>
    </message>
    <message>
        <source>recognizing...</source>
        <translation>recognizing...</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Page  </source>
        <translation>Page  </translation>
    </message>
    <message>
        <source>  is being generated.</source>
        <translation>  is being generated.</translation>
    </message>
</context>
</TS>
