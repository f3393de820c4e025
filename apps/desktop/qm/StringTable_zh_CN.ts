<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Popup</name>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_READ_IMAGE_FAIL</source>
        <translation>读取图像失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DESKEW_EX_FAIL</source>
        <translation>自动纠偏失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_CROP_FAIL</source>
        <translation>自动裁切失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_PUNCH_HOLE_REMOVAL_FAIL</source>
        <translation>去除装订孔失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BLANK_PAGE_FAIL</source>
        <translation>去除空白页失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_CONTRAST_FAIL</source>
        <translation>调整对比度失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_GAMMA_FAIL</source>
        <translation>调整伽马失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_APPLY_BRIGHTNESS_FAIL</source>
        <translation>调整亮度失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REDUCE_BORDER_FAIL</source>
        <translation>去除黑边失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_DENSITY_FAIL</source>
        <translation>自动浓度失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ENHANCE_FAIL</source>
        <translation>自动增强失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REMOVE_BACKGROUND_FAIL</source>
        <translation>去除背景失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_CHARACTER_ENHANCEMENT_FAIL</source>
        <translation>文字增强失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_SAVE_FAIL</source>
        <translation>保存图像失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_FAIL</source>
        <translation>缩放图像失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_ROTATE_FAIL</source>
        <translation>旋转图像失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_FAIL</source>
        <translation>合并文件失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_OUT_OF_MEMORY</source>
        <translation>合并文件时内存不足</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_FILE_NOT_EXIST</source>
        <translation>要合并的文件不存在</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_RESIZE_BY_RESOLUTION_FAIL</source>
        <translation>按分辨率缩放失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_AUTO_ROTATE_INTERFACE_FAIL</source>
        <translation>自动旋转失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_NO_PAPER</source>
        <translation>找不到文件。&lt;br /&gt;请将文件或图片放入扫描仪后开始扫描。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_LOADING</source>
        <translation>正在进纸</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_JAM</source>
        <translation>卡纸</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_ERROR_FEEDING</source>
        <translation>进纸失败！</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_COVER_OPENED</source>
        <translation>扫描仪盖板已打开。&lt;br /&gt;无法开始扫描。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_SCANNING</source>
        <translation>正在扫描</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_STATUS_MULTIFEED</source>
        <translation>扫描仪检测到多张纸同时进入。&lt;br /&gt;请打开扫描仪盖板，从进纸器取出纸张，&lt;br /&gt;必要时将纸张散开并压平边角。&lt;br /&gt;重新放纸后再开始扫描。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FAIL</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_INIT</source>
        <translation>请先初始化。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NOT_YET_OPEN_DEVICE</source>
        <translation>尚未打开设备。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_DEVICE_ALREADY_OPEN</source>
        <translation>设备已打开。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_SOURCE</source>
        <translation>无效的扫描来源。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_ONLY_SUPPORT_COLOR_MODE</source>
        <translation>仅支持彩色模式。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_SUPPORT_EJECT</source>
        <translation>不支持退纸。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_PAPER_NOT_READY</source>
        <translation>找不到文件。&lt;br /&gt;请将文件或图片放入扫描仪后开始扫描。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_SERIALNUM</source>
        <translation>无效的序列号。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FORMAT_NOT_SUPPORT</source>
        <translation>不支持此格式。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_CALIBRATION_DATA</source>
        <translation>没有校准数据。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_DEVICES</source>
        <translation>没有设备</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_DEVICE_NAME</source>
        <translation>没有设备名称。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FILE_NO_EXIST</source>
        <translation>文件不存在。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_FUNCTION_NOT_SUPPORT</source>
        <translation>不支持此功能。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_INVALID_PARAM</source>
        <translation>无效的参数。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_NO_SCAN_PARAM</source>
        <translation>没有扫描参数。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_OPEN_FAIL_INVALID_HANDLE</source>
        <translation>打开失败：无效的句柄</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SUCCESS</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_UNSUPPORTED</source>
        <translation>扫描接口：不支持。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_CANCELLED</source>
        <translation>扫描已取消</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_DEVICE_BUSY</source>
        <translation>扫描接口：&lt;br /&gt;设备忙。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_INVAL</source>
        <translation>扫描接口：&lt;br /&gt;无效的状态。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_EOF</source>
        <translation>扫描接口：&lt;br /&gt;文件结束。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_NO_DOCS</source>
        <translation>没有文件。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_COVER_OPEN</source>
        <translation>扫描接口：&lt;br /&gt;盖板已打开。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_IO_ERROR</source>
        <translation>找不到扫描仪！&lt;br /&gt;请拔下扫描仪的电源适配器&lt;br /&gt;再重新连接，以检查电源连接。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_NO_MEM</source>
        <translation>扫描接口：&lt;br /&gt;内存不足。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_SANE_STATUS_ACCESS_DENIED</source>
        <translation>扫描接口：&lt;br /&gt;拒绝访问。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_MERGE_SUCCESS</source>
        <translation>回调状态：&lt;br /&gt;合并成功。</translation>
    </message>
    <message>
        <source>QVXSS_ERRCODE_CB_STATUS_IL_REDTYPE_ENHANCE_FAIL</source>
        <translation>红字增强失败</translation>
    </message>
    <message>
        <source>DeviceCap.json file corruption!</source>
        <translation>DeviceCap.json 文件已损坏！</translation>
    </message>
    <message>
        <source>Please scan first before insert scan</source>
        <translation>插入扫描前请先扫描</translation>
    </message>
    <message>
        <source>No Device Please open scanner and reload again.</source>
        <translation>没有设备&lt;br /&gt;请打开扫描仪后重新加载。</translation>
    </message>
    <message>
        <source>Can not find match device!</source>
        <translation>找不到匹配的设备！</translation>
    </message>
    <message>
        <source>Can not edit text. QT version not supported.</source>
        <translation>无法编辑文字。&lt;br /&gt;不支持此 QT 版本。</translation>
    </message>
    <message>
        <source>Reset scanner fail. Please restart Folivant and reset scanner </source>
        <translation>重置扫描仪失败。&lt;br /&gt;请重新启动 Folivant 并重置扫描仪</translation>
    </message>
    <message>
        <source>The editing window for template name has been opened please finish editing template name first.</source>
        <translation>模板名称编辑窗口已打开，&lt;br /&gt;请先完成模板名称的编辑。</translation>
    </message>
    <message>
        <source>The editing window for export document name has been opened please finish editing export document name first.</source>
        <translation>导出文件名编辑窗口已打开，&lt;br /&gt;请先完成导出文件名的编辑。</translation>
    </message>
    <message>
        <source>deviceCap.json not found.</source>
        <translation>找不到 deviceCap.json。</translation>
    </message>
    <message>
        <source>Folivant_InputText not found</source>
        <translation>找不到 Folivant 的文字输入程序</translation>
    </message>
    <message>
        <source>No Device: Set up fail storage</source>
        <translation>没有设备：&lt;br /&gt;设置保存失败</translation>
    </message>
    <message>
        <source>Move Documaent fail!</source>
        <translation>移动文件失败！</translation>
    </message>
    <message>
        <source>No file to export!</source>
        <translation>没有可导出的文件！</translation>
    </message>
    <message>
        <source>Please open scanner and export file again.</source>
        <translation>请打开扫描仪后再导出文件。</translation>
    </message>
    <message>
        <source>Still recognizing...</source>
        <translation>仍在识别中...</translation>
    </message>
    <message>
        <source>Calibration finish.</source>
        <translation>校准完成。</translation>
    </message>
    <message>
        <source>Set up successful storage.</source>
        <translation>设置已保存。</translation>
    </message>
    <message>
        <source>Scanner disconnect.</source>
        <translation>扫描仪已断开。</translation>
    </message>
    <message>
        <source>Scanner connect.</source>
        <translation>扫描仪已连接。</translation>
    </message>
    <message>
        <source>Please put in calibration paper</source>
        <translation>请放入校准纸</translation>
    </message>
    <message>
        <source>Export file success.</source>
        <translation>导出文件成功。</translation>
    </message>
    <message>
        <source>Still have pictures to export. Quit Folivnt2？</source>
        <translation>仍有图片未导出。&lt;br /&gt;是否退出 Folivant？</translation>
    </message>
    <message>
        <source>Clean all scan images?</source>
        <translation>清除所有扫描图片？</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Doing Calibration...</source>
        <translation>正在校准...</translation>
    </message>
    <message>
        <source>multifeed occurs</source>
        <translation>发生重张进纸</translation>
    </message>
    <message>
        <source>InsertScan</source>
        <translation>插入扫描</translation>
    </message>
    <message>
        <source>Insert side</source>
        <translation>插入扫描面</translation>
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
        <translation>双面</translation>
    </message>
    <message>
        <source>RotateLeft</source>
        <translation>向左旋转</translation>
    </message>
    <message>
        <source>RotateRight</source>
        <translation>向右旋转</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>CleanImages</source>
        <translation>清除图片</translation>
    </message>
    <message>
        <source>FileSearch</source>
        <translation>文件搜索</translation>
    </message>
    <message>
        <source>Calibration</source>
        <translation>校准</translation>
    </message>
    <message>
        <source>First page</source>
        <translation>第一页</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>上一页</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>下一页</translation>
    </message>
    <message>
        <source>Last page</source>
        <translation>最后一页</translation>
    </message>
    <message>
        <source>Zoom out</source>
        <translation>缩小</translation>
    </message>
    <message>
        <source>Zoom in</source>
        <translation>放大</translation>
    </message>
    <message>
        <source>Whole page</source>
        <translation>整页</translation>
    </message>
    <message>
        <source>Page width</source>
        <translation>页宽</translation>
    </message>
    <message>
        <source>Single page</source>
        <translation>单页</translation>
    </message>
    <message>
        <source>Double page</source>
        <translation>双页</translation>
    </message>
    <message>
        <source>Multi page</source>
        <translation>多页</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>reload</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Scan_Setting</source>
        <translation>扫描</translation>
    </message>
    <message>
        <source>Export_Setting</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Template:</source>
        <translation>模板：</translation>
    </message>
    <message>
        <source>Template</source>
        <translation>模板</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>ScanType:</source>
        <translation>扫描方式：</translation>
    </message>
    <message>
        <source>ScanMode:</source>
        <translation>颜色模式：</translation>
    </message>
    <message>
        <source>Resolution:</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>PaperSize:</source>
        <translation>纸张：</translation>
    </message>
    <message>
        <source>ADF Front</source>
        <translation>进纸器正面</translation>
    </message>
    <message>
        <source>ADF Back</source>
        <translation>进纸器背面</translation>
    </message>
    <message>
        <source>ADF Duplex</source>
        <translation>进纸器双面</translation>
    </message>
    <message>
        <source>Flatbed Reflective</source>
        <translation>平板</translation>
    </message>
    <message>
        <source>Lineart</source>
        <translation>黑白</translation>
    </message>
    <message>
        <source>Gray</source>
        <translation>灰度</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>彩色</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>图像</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>高级</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>扫描</translation>
    </message>
    <message>
        <source>QuickScan</source>
        <translation>快速扫描</translation>
    </message>
    <message>
        <source>Defaults</source>
        <translation>默认值</translation>
    </message>
    <message>
        <source>Sleep Mode</source>
        <translation>睡眠模式</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>开启</translation>
    </message>
    <message>
        <source>AutoCrop:</source>
        <translation>自动裁切：</translation>
    </message>
    <message>
        <source>AutoDeskew:</source>
        <translation>自动纠偏：</translation>
    </message>
    <message>
        <source>RemoveBlankPage:</source>
        <translation>去除空白页：</translation>
    </message>
    <message>
        <source>MultifeedDetect:</source>
        <translation>重张检测：</translation>
    </message>
    <message>
        <source>Brightness:</source>
        <translation>亮度：</translation>
    </message>
    <message>
        <source>Contrast:</source>
        <translation>对比度：</translation>
    </message>
    <message>
        <source>Borderfill:</source>
        <translation>边缘填充：</translation>
    </message>
    <message>
        <source>RemovePunchhole:</source>
        <translation>去除装订孔：</translation>
    </message>
    <message>
        <source>RedHeadEnhance:</source>
        <translation>红头增强：</translation>
    </message>
    <message>
        <source>Document Type:</source>
        <translation>文件类型：</translation>
    </message>
    <message>
        <source>Not Apply</source>
        <translation>不应用</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>AutoRotate:</source>
        <translation>自动旋转：</translation>
    </message>
    <message>
        <source>CoverDetect:</source>
        <translation>封面检测：</translation>
    </message>
    <message>
        <source>Staple Split</source>
        <translation>装订拆分</translation>
    </message>
    <message>
        <source>Binding left</source>
        <translation>左侧装订</translation>
    </message>
    <message>
        <source>Binding right</source>
        <translation>右侧装订</translation>
    </message>
    <message>
        <source>Paper placed horizontally</source>
        <translation>纸张横放</translation>
    </message>
    <message>
        <source>Paper placed vertically</source>
        <translation>纸张竖放</translation>
    </message>
    <message>
        <source>File Split</source>
        <translation>文件拆分</translation>
    </message>
    <message>
        <source>Split by barcode</source>
        <translation>按条码拆分</translation>
    </message>
    <message>
        <source>Split by blank page</source>
        <translation>按空白页拆分</translation>
    </message>
    <message>
        <source>Split by specify number of pages</source>
        <translation>按指定页数拆分</translation>
    </message>
    <message>
        <source>FileName:</source>
        <translation>文件名：</translation>
    </message>
    <message>
        <source>DateTime</source>
        <translation>日期时间</translation>
    </message>
    <message>
        <source>Naming by barcode</source>
        <translation>按条码命名</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>FileFormat:</source>
        <translation>文件格式：</translation>
    </message>
    <message>
        <source>SmallFile</source>
        <translation>小文件</translation>
    </message>
    <message>
        <source>HighQuality</source>
        <translation>高画质</translation>
    </message>
    <message>
        <source>MultiPage</source>
        <translation>多页</translation>
    </message>
    <message>
        <source>Searchable</source>
        <translation>可搜索</translation>
    </message>
    <message>
        <source>OCR Language:</source>
        <translation>识别语言：</translation>
    </message>
    <message>
        <source>FileSavePath:</source>
        <translation>保存路径：</translation>
    </message>
    <message>
        <source>OpenFileBrowser</source>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>导出</translation>
    </message>
    <message>
        <source>Exporting...</source>
        <translation>正在导出...</translation>
    </message>
    <message>
        <source>document %1 of %2</source>
        <translation>第 %1 个文档，共 %2 个</translation>
    </message>
    <message>
        <source>%1 of %2 pages, %3 s</source>
        <translation>%1/%2 页，%3 秒</translation>
    </message>
    <message>
        <source>recognizing...</source>
        <translation>正在识别...</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Page  </source>
        <translation>正在生成第  </translation>
    </message>
    <message>
        <source>  is being generated.</source>
        <translation>  页</translation>
    </message>
</context>
</TS>
