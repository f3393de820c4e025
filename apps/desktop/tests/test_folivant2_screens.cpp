// Every panel, preview mode and message of the window in each language:
// screenshots kept, and every text of the user interface checked against its
// box (nothing cut or elided). With a 1280 x 720 screen: every control of
// every panel can be brought into view and is the item under its centre.
#include "road_harness.h"

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTranslator>

#include <fstream>
#include <sstream>

using namespace road;

namespace {

// Codes of each message kind, as the message texts list them.
std::vector<std::pair<int, int>> messageCodes() {
    std::ifstream f(QVX_SOURCE_DIR "/apps/desktop/qml/logic.js");
    std::stringstream s;
    s << f.rdbuf();
    QString js = QString::fromStdString(s.str());
    std::vector<std::pair<int, int>> out;
    const char* tables[] = {"sdkNames", "appTexts", "questionTexts"};
    for (int kind = 1; kind <= 3; ++kind) {
        int at = js.indexOf(QString("var ") + tables[kind - 1]);
        int end = js.indexOf("};", at);
        auto it = QRegularExpression("\"(-?\\d+)\":").globalMatch(js.mid(at, end - at));
        while (it.hasNext()) out.push_back({kind, it.next().captured(1).toInt()});
    }
    return out;
}

bool shownOnScreen(QQuickItem* it) {
    for (QQuickItem* a = it; a; a = a->parentItem())
        if (!a->isVisible() || a->opacity() <= 0) return false;
    return it->width() > 0 && it->height() > 0;
}

std::string where(QQuickItem* it) {
    std::string path;
    for (QQuickItem* a = it; a; a = a->parentItem())
        if (!a->objectName().isEmpty()) path = a->objectName().toStdString() + (path.empty() ? "" : "/" + path);
    return path;
}

// Texts that do not fit their box under `top`.
void checkTexts(QQuickItem* top, const std::string& state, std::vector<std::string>* faults) {
    std::vector<QQuickItem*> stack{top};
    while (!stack.empty()) {
        QQuickItem* it = stack.back();
        stack.pop_back();
        for (QQuickItem* c : it->childItems()) stack.push_back(c);
        if (!shownOnScreen(it)) continue;
        QString text = it->property("text").toString();
        auto fault = [&](const std::string& why) {
            faults->push_back(state + ": " + where(it) + " \"" + text.toStdString() + "\" " + why);
        };
        if (it->inherits("QQuickText") && !text.isEmpty()) {
            if (it->property("truncated").toBool()) fault("elided");
            qreal cw = it->property("contentWidth").toReal(), ch = it->property("contentHeight").toReal();
            if (cw > it->width() + 1) fault("wider than its box (" + std::to_string(cw) + " > " + std::to_string(it->width()) + ")");
            if (ch > it->height() + 1) fault("taller than its box");
        } else if (it->inherits("QQuickIconLabel") && !text.isEmpty()) {
            if (it->implicitWidth() > it->width() + 1) fault("label cut");
        } else if (it->inherits("QQuickComboBox")) {
            // Every entry against the box's text area.
            auto* content = it->property("contentItem").value<QQuickItem*>();
            if (!content) continue;
            QFontMetricsF fm(content->property("font").value<QFont>());
            int n = it->property("count").toInt();
            for (int i = 0; i < n; ++i) {
                QString t;
                QMetaObject::invokeMethod(it, "textAt", Q_RETURN_ARG(QString, t), Q_ARG(int, i));
                qreal room = content->width() - content->property("leftPadding").toReal() -
                             content->property("rightPadding").toReal();
                if (fm.horizontalAdvance(t) > room + 1) {
                    text = t;
                    fault("entry wider than its box");
                }
            }
        }
    }
}

class Screens : public Window, public ::testing::WithParamInterface<const char*> {};

TEST_P(Screens, EveryPanelModeAndMessageFitsAndIsKept) {
    const std::string lang = GetParam();
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex",
                {"generated size=A6 seed=51 margin=8", "generated size=A6 seed=52 margin=8"}),
         lang);
    std::vector<std::string> faults;
    auto keep = [&](const std::string& what) {
        keepArtefact(grabScreen(), "folivant2_" + lang + "_" + what);
        checkTexts(window()->contentItem(), what, &faults);
    };
    ASSERT_EQ(scan(4), 4);
    keep("scan_panel");
    click(item("tabAdvanced"));
    ASSERT_TRUE(waitFor([&] { return item("advancedPanel")->isVisible(); }, 5000));
    keep("advanced_panel");
    showTab(1);
    keep("export_panel");
    // The lower half of the export panel.
    scrollIntoView(item("btnExport"));
    keep("export_panel_lower");
    showTab(2);
    keep("setting_panel");
    showTab(0);
    for (const char* mode : {"btnSinglePage", "btnDoublePage", "btnMultiPage"}) {
        click(item(mode));
        ASSERT_TRUE(waitFor([&] { return prop("rectPreview.gridCount").toInt() == 4; }, 5000));
        keep(std::string("preview_") + mode);
    }

    // Each message: its text against its box; three of them kept. The window stays up
    // while its kind and code change, as when a message replaces another.
    QMetaObject::invokeMethod(root(), "showMsgDialog", Q_ARG(QVariant, 2), Q_ARG(QVariant, 15));
    ASSERT_TRUE(waitFor([&] { return popupShown() && popupWindow()->isExposed(); }, 5000));
    QQuickWindow* pop = popupWindow();
    for (auto [kind, code] : messageCodes()) {
        pop->setProperty("popupType", kind);
        pop->setProperty("errcodeValue", code);
        it_window_ = pop;
        settle();
        it_window_ = nullptr;
        std::string tag = "message_" + std::to_string(kind) + "_" + std::to_string(code);
        checkTexts(pop->contentItem(), tag, &faults);
        if ((kind == 2 && code == 15) || (kind == 3 && code == 1) || (kind == 1 && code == -192))
            keepArtefact(grabScreen(), "folivant2_" + lang + "_" + tag);
    }
    std::string all;
    for (auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " texts do not fit:\n" << all;
}

// A scanner with feeder and glass: its source entries fit their box too.
TEST_P(Screens, ScanPanelOfAFeederAndFlatbedScannerFits) {
    const std::string lang = GetParam();
    load(device("QF900", "qvxflat", 7, "0x2002", "ADF Front, ADF Back, ADF Duplex, Flatbed",
                {"generated size=A6 seed=53 margin=8"}, "flatbed = generated size=A6 seed=54\n"),
         lang);
    ASSERT_EQ(item("cboScanType")->property("count").toInt(), 4);
    std::vector<std::string> faults;
    settle();
    keepArtefact(grabScreen(), "folivant2_" + lang + "_scan_panel_flatbed");
    checkTexts(window()->contentItem(), "scan_panel_flatbed", &faults);
    std::string all;
    for (auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " texts do not fit:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Languages, Screens, ::testing::Values("en_US", "zh_CN", "zh_TW"),
                         [](const auto& info) { return std::string(info.param); });

// Every literal the window hands to its translator, found in the QML sources.
std::vector<QString> translatedLiterals() {
    std::vector<QString> out;
    QDir qml(QVX_SOURCE_DIR "/apps/desktop/qml");
    QRegularExpression call("\\b(?:t|qsTranslate\\(\"Popup\",)\\s*\\(?\"((?:[^\"\\\\]|\\\\.)*)\"");
    for (const QString& name : qml.entryList({"*.qml", "*.js"}, QDir::Files)) {
        QFile f(qml.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        auto it = call.globalMatch(QString::fromUtf8(f.readAll()));
        while (it.hasNext()) out.push_back(it.next().captured(1).replace("\\\"", "\""));
    }
    return out;
}

class Translations : public ::testing::TestWithParam<const char*> {};

// A text added to the window without an entry would show in English whatever the language.
TEST_P(Translations, EveryTextOfTheWindowHasAnEntry) {
    QTranslator tr;
    ASSERT_TRUE(tr.load(QString(":/qm/StringTable_") + GetParam()));
    auto texts = translatedLiterals();
    ASSERT_GT(texts.size(), 20u);
    // The one header the English and traditional Chinese tables leave in its source form.
    const bool keepsHeader = std::string(GetParam()) != "zh_CN";
    std::string missing;
    for (const QString& s : texts)
        if (tr.translate("Popup", s.toUtf8().constData()).isEmpty() && !(keepsHeader && s == "multifeed occurs"))
            missing += "\"" + s.toStdString() + "\"\n";
    EXPECT_TRUE(missing.empty()) << "no entry for:\n" << missing;
}

INSTANTIATE_TEST_SUITE_P(Languages, Translations, ::testing::Values("en_US", "zh_CN", "zh_TW"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
