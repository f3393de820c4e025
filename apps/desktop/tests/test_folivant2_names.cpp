// Names typed in the real name-input window, started by the window the way
// a user starts it (a click on the name): the document name and a template
// name; templates stored, left, chosen again and read back at a new start.
#include "backend.h"
#include "road_harness.h"
#include "x_session.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <dirent.h>
#include <fstream>
#include <unistd.h>

using namespace road;

namespace {

// The name-input program this process started, if it runs.
pid_t nameInputChild() {
    DIR* d = opendir("/proc");
    if (!d) return -1;
    pid_t found = -1;
    while (dirent* e = readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(Folivant2_Input") == std::string::npos) continue;
        int ppid = std::atoi(line.c_str() + close + 4);
        if (ppid == getpid()) found = pid;
    }
    closedir(d);
    return found;
}

class Names : public Window {
protected:
    // The dialog's window after a click on `field`, standing where the window asked.
    std::string openedDialog(QQuickItem* field, qreal below) {
        QPointF at = field->mapToGlobal(QPointF(0, below));
        click(field);
        pid_t child = -1;
        EXPECT_TRUE(waitFor([&] { return (child = nameInputChild()) > 0; }, 10000)) << logLines().join("\n").toStdString();
        if (child <= 0) return {};
        auto wins = qvx::xtest::windowsOf(xDisplay(), child, 1, 20);
        if (wins.empty()) return {};
        auto g = qvx::xtest::geometry(xDisplay(), wins[0]);
        EXPECT_EQ(g.x, qRound(at.x()));
        EXPECT_EQ(g.y, qRound(at.y()));
        return wins[0];
    }
    // Types at the end of the dialog's name and confirms with its OK button.
    void typeAndConfirm(const std::string& win, const QStringList& keyNames) {
        auto g = qvx::xtest::geometry(xDisplay(), win);
        // The keys go to the dialog, another process: one xdotool run, in order.
        // The pointer enters the dialog before it takes the keyboard, so the
        // main window sees no event after that focus change.
        QStringList args{"mousemove", QString::number(g.x + 100), QString::number(g.y + 20), "windowfocus", "--sync",
                         QString::fromStdString(win), "click", "1", "key", "End"};
        runTool("xdotool", args + keyNames);
        keepArtefact(grabScreen(), "folivant2_name_typed");
        runTool("xdotool", {"mousemove", QString::number(g.x + 225), QString::number(g.y + 20), "click", "1"});
    }
};

TEST_F(Names, DocumentNameEditedInTheNameInputWindow) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", {"generated size=A6 seed=71"}));
    showTab(1);
    QQuickItem* field = item("txtFileName");
    std::string win = openedDialog(field, field->height() * 2 / 3);
    ASSERT_FALSE(win.empty());
    keepArtefact(grabScreen(), "folivant2_name_input");
    // While it is open, a second edit is refused with the message naming the open one.
    click(field);
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 5000));
    EXPECT_EQ(popupKind(), 2);
    EXPECT_EQ(popupCode(), -8);
    answerPopup();
    typeAndConfirm(win, {"minus", "Q", "3"});
    ASSERT_TRUE(waitFor([&] { return field->property("text").toString() == "Document-Q3"; }, 20000))
        << field->property("text").toString().toStdString();
    EXPECT_EQ(prop("nameEdit").toString(), "");
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window(); }, 5000));
    // The name is used by the next export (the date pattern follows it).
    ASSERT_EQ(scan(2), 2);
    clearLog();
    showTab(1);
    click(item("btnExport"));
    ASSERT_TRUE(waitFor([&] { return popupShown(); }, 60000));
    answerPopup();
    bool named = false;
    for (auto& e : fs::directory_iterator(docs_)) named = named || e.path().filename().string().rfind("Document-Q3_", 0) == 0;
    EXPECT_TRUE(named);
}

TEST_F(Names, TemplateRenamedStoredLeftChosenAgainAndReadAtNextStart) {
    const std::string scenario =
        device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", {"generated size=A6 seed=81"});
    load(scenario);
    QQuickItem* templates = item("cboTemplate");
    QQuickItem* mode = item("cboScanMode");
    QQuickItem* area = item("templateNameArea");
    std::string win = openedDialog(area, templates->height());
    ASSERT_FALSE(win.empty());
    typeAndConfirm(win, {"G", "r", "a", "y"});
    ASSERT_TRUE(waitFor([&] { return templates->property("editText").toString() == "Template1Gray"; }, 20000));
    EXPECT_TRUE(waitFor([&] { return QGuiApplication::focusWindow() == window(); }, 5000));

    // Template 1 in gray with contrast 7, stored by Save and read back.
    choose(mode, 1);
    QQuickItem* contrast = item("sliderContrast");
    click(contrast);
    for (int k = 0; k < 7; ++k) keys("Right");
    ASSERT_EQ(qRound(contrast->property("value").toReal()), 7);
    click(item("btnTemplateSave"));
    ASSERT_TRUE(waitFor([&] { return popupShown() && popupCode() == 11; }, 5000));
    answerPopup();
    fs::path profile = home_ / "Folivant" / "profiles" / "QA410";
    std::ifstream t1(profile / "QA410_0.json");
    std::string text((std::istreambuf_iterator<char>(t1)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"templateName\": \"Template1Gray\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"mode\": \"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"contrast\": \"7\""), std::string::npos) << text;

    // Template 2 chosen: its own colour settings; template 1 chosen again: gray and 7 again.
    choose(templates, 1);
    choose(mode, 2);
    click(contrast);  // back to 0
    ASSERT_EQ(qRound(contrast->property("value").toReal()), 0);
    choose(templates, 0);
    EXPECT_EQ(mode->property("currentIndex").toInt(), 1);
    EXPECT_EQ(qRound(contrast->property("value").toReal()), 7);
    EXPECT_TRUE(fs::exists(profile / "QA410_1.json"));  // left, so stored
    choose(templates, 1);
    EXPECT_EQ(mode->property("currentIndex").toInt(), 2);

    // A scan records the template in use; the next start selects and applies it.
    ASSERT_EQ(scan(2), 2);
    engine_.reset();
    BackEnd_CPP->closeScanner();
    BackEnd_CPP->deInit();
    load(scenario);
    templates = item("cboTemplate");
    EXPECT_EQ(templates->property("currentIndex").toInt(), 1);
    EXPECT_EQ(item("cboScanMode")->property("currentIndex").toInt(), 2);
    QString first;
    QMetaObject::invokeMethod(templates, "textAt", Q_RETURN_ARG(QString, first), Q_ARG(int, 0));
    EXPECT_EQ(first, "Template1Gray");
    // Defaults: the device's default template, nothing written.
    auto before = fs::last_write_time(profile / "QA410_1.json");
    choose(item("cboScanMode"), 0);
    click(item("btnDefaults"));
    EXPECT_TRUE(waitFor([&] { return item("cboScanMode")->property("currentIndex").toInt() == 2; }, 5000));
    EXPECT_EQ(templates->property("editText").toString(), "Template2");
    EXPECT_EQ(fs::last_write_time(profile / "QA410_1.json"), before);
}

}  // namespace
