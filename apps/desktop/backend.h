// BackEnd: the user interface's way to the scan SDK.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <future>

#include "QVX_SCANSDK.h"

class BackEnd : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString devicelist READ getDeviceList)

public:
    explicit BackEnd(QObject* parent = nullptr);
    ~BackEnd() override;

    void setMyCallback(QSS_CALLBACK cb) { callback_ = cb; }
    QString getHomePath(const QString& path);
    QString getDeviceList();
    Q_INVOKABLE int starScan(int isQuickpara);

signals:
    void sigshowCBInfo(int counter);
    void getUserHomePathFin();
    void blankPage(QString filename);
    void multifeedPage(QString filename, int counter);
    void barcodeData(int isQuick, QString filename, QString barcode);
    void sigRecognizeFinished();
    void sigGetBtnStatus(uchar ucbtncode);
    void mergeFinished(int result);

public slots:
    QString getUserHomePathForUi();
    void addFileToBarcodeQueue(QString filename);
    int isJpegtransfer(QString scanner_name);
    int barcodeMode(int b_mode);
    int getPaperStatus();
    int getPaperStatus_loop();
    QString getLastErrorInfo() { return QString(); }
    void sendBlankPageSig();
    void sendMultifeedPageSig(QString filename, int counter);
    void refreshUI();
    void sendCallbackSig();
    int openScanner(QString scanner_name);
    int setProperty(QString szJSON);
    void closeScanner();
    void deInit();
    int init();
    int getDeviceListforExport();
    int resetScanner();
    int doCalibration();
    void sleep(int time);
    int ifBarcodeRecognizeFinished();
    void sendBarcodeDataSig(int isQuick, QString filename, QString barcode);
    QString limitOutputNameLength(QString barcodedata);
    // Export and scan-folder housekeeping.
    int mergeImg(QString fileList, QString outFilename, QString format, QString szLangList);
    // mergeImg on a worker: the window stays live while the SDK writes the
    // document; mergeFinished carries the result. -1 at once (and no signal)
    // while another merge runs.
    int mergeImgAsync(QString fileList, QString outFilename, QString format, QString szLangList);
    bool mergeRunning() const { return merging_.load(); }
    // Waits for a merge still running (before the process ends).
    void waitForMerge();
    int deleteFile(QString filename);
    int moveMergeDoc(QString ScanType, QString outputFilename, QString outputFilepath, QString format);
    void openFileBrowser(QString filepath);
    QString getLocalFileName(QString outputFileName, QString saveFolder_path, QString outFormat);
    void cleanDoc();
    void cleanAllImg();
    void cleanTmpScanDoc();
    void cleanJsonFile(int isQuick);

private:
    QSS_CALLBACK callback_ = nullptr;
    std::atomic<bool> merging_{false};
    std::future<void> merge_;
};

// The process-wide instance that sends the page and button notifications.
extern BackEnd* BackEnd_CPP;

// The page callback handed to the SDK.
void mycallback(CB_INFO info);

// Starts the detached button-poll thread (every 500 ms under the device mutex).
void startGetBtnStatus();
void stopGetBtnStatus();

// The barcode text of an SDK barcode result: values joined by "_", unsafe
// characters coded, at most 252 bytes of whole characters; malloc'ed, 256 bytes.
char* parseBarcodeData_Data(const char* json);

// The barcode-naming thread (detached, for the life of the process).
void recognizeBarcode();
void startRecognizeBarcode();
