// The folivant2 window in this process under a private Xvfb server, loaded
// from the program's own documents with the program's objects, driven by
// real X input (xdotool) at the places the window's items occupy.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QQmlApplicationEngine;
class QQuickWindow;

namespace road {

namespace fs = std::filesystem;

// Lines the process logged (console.log of the documents among them) since the last clear.
QStringList logLines();
void clearLog();
int logCount(const QString& text);
// Waits until `pred` holds, the GUI running; false after `ms`.
bool waitFor(const std::function<bool()>& pred, int ms = 20000);
// Runs a program with fixed arguments (no shell); its exit status and stdout.
int runTool(const QString& program, const QStringList& args, QString* out = nullptr);
// The process set-up the tests' environment makes (Xvfb, application, objects, threads).
bool startProcess();
void stopProcess();
// Sees every logged line as it is logged, on the logging thread.
void observeMessages(std::function<void(const QString&)> fn);
// The private X display.
std::string xDisplay();
// Saves an image under the build's test artefacts; returns the path.
std::string keepArtefact(const QImage& image, const std::string& name);

struct Sheet {
    std::string spec;  // the text after "page = "
};

class Window : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the scenario and loads the window in `language` ("en_US", "zh_CN", "zh_TW").
    void load(const std::string& scenario, const std::string& language = "en_US");

    QObject* root() const { return root_; }
    QQuickWindow* window() const;
    QQuickWindow* popupWindow() const;
    // The first item (window or message window) with this object name.
    QQuickItem* item(const QString& name) const;
    QQuickItem* itemIn(QQuickItem* top, const QString& name) const;
    QVariant prop(const char* path) const;  // "a.b.c" from the root object
    QVariant call(QObject* target, const char* function, const QVariantList& args = {});

    // Real input.
    void scrollIntoView(QQuickItem* it);
    // Waits for the next frame of the window (items placed, bindings settled).
    void settle();
    QPointF centre(QQuickItem* it);
    void click(QQuickItem* it);
    void clickAt(int x, int y);
    void keys(const QString& keys);   // to the focused X window
    void focusWindow(QQuickWindow* w);
    void typeText(const QString& text);
    // Opens a combo box and clicks its entry `index`.
    void choose(QQuickItem* combo, int index);
    void showTab(int panel);  // 0 scan, 1 export, 2 setting

    bool popupShown() const;
    int popupKind() const;
    int popupCode() const;
    // Presses the message window's Ok by click.
    void answerPopup();

    // Presses Scan and waits for the batch to end; the number of page notices.
    int scan(int expectPages, int ms = 45000);
    void waitForBatchShown();
    // The scanner's button, pressed when the test says: a scenario line, then press(k).
    std::string buttonLine(int button, int k) const;
    void press(int k) const;
    size_t pagesInScanFolder() const;
    QImage grabScreen();

    fs::path root_dir_, home_, user_, docs_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QObject> root_;
    QQuickWindow* it_window_ = nullptr;
};

// A scenario device: model, backend, address, product, sheets.
std::string device(const std::string& model, const std::string& backend, int address, const std::string& product,
                   const std::string& sources, const std::vector<std::string>& pages,
                   const std::string& extra = "");

}  // namespace road
