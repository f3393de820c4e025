// On a 1280 x 720 screen every control of every panel can be brought into
// view and is the item under its own centre, reached by a real click.
#include "road_harness.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

using namespace road;

namespace {

bool shown(QQuickItem* it) {
    for (QQuickItem* a = it; a; a = a->parentItem())
        if (!a->isVisible() || a->opacity() <= 0) return false;
    return it->width() > 0 && it->height() > 0;
}

// Controls a user operates; the preview views are reached through their cells and page buttons.
bool isControl(QQuickItem* it) {
    if (it->inherits("QQuickItemView")) return false;
    return it->inherits("QQuickControl") || it->activeFocusOnTab();
}

// The deepest item under a point of the window, as pointer events find it.
QQuickItem* itemAt(QQuickItem* top, QPointF scene) {
    const auto kids = top->childItems();
    for (auto c = kids.rbegin(); c != kids.rend(); ++c) {
        QQuickItem* k = *c;
        if (!k->isVisible() || k->opacity() <= 0) continue;
        QPointF p = k->mapFromScene(scene);
        bool inside = k->contains(p);
        if (k->clip() && !inside) continue;
        if (QQuickItem* d = itemAt(k, scene)) return d;
        if (inside && (k->acceptedMouseButtons() != Qt::NoButton || isControl(k))) return k;
    }
    return nullptr;
}

// The control itself or one of its parts.
bool within(QQuickItem* hit, QQuickItem* control) {
    for (QQuickItem* x = hit; x; x = x->parentItem())
        if (x == control) return true;
    return false;
}

class Small : public Window {};

TEST_F(Small, EveryControlOfEveryPanelIsReachable) {
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.height(), 720);
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", {"generated size=A6 seed=61"}));
    QRect frame = window()->geometry();
    EXPECT_TRUE(screen.contains(frame)) << frame.y() << "+" << frame.height();
    std::vector<std::string> faults;
    int checked = 0;
    auto sweep = [&](const std::string& panel) {
        std::vector<QQuickItem*> controls, stack{window()->contentItem()};
        while (!stack.empty()) {
            QQuickItem* it = stack.back();
            stack.pop_back();
            for (QQuickItem* c : it->childItems()) stack.push_back(c);
            if (isControl(it) && shown(it) && it->isEnabled() && !it->objectName().isEmpty()) controls.push_back(it);
        }
        for (QQuickItem* c : controls) {
            scrollIntoView(c);
            ++checked;
            // The centre and the four corners (a few pixels in) are the control's own.
            const qreal in = 3, w = c->width(), h = c->height();
            for (QPointF p : {QPointF(w / 2, h / 2), QPointF(in, in), QPointF(w - in, in), QPointF(in, h - in),
                              QPointF(w - in, h - in)}) {
                QPointF global = c->mapToGlobal(p);
                QQuickItem* hit = itemAt(window()->contentItem(), c->mapToScene(p));
                std::string what = panel + ": " + c->objectName().toStdString();
                if (!frame.contains(global.toPoint()) || !screen.contains(global.toPoint())) {
                    faults.push_back(what + " outside the window");
                    break;
                }
                if (!hit || !within(hit, c)) {
                    faults.push_back(what + " covered by " +
                                     (hit ? hit->metaObject()->className() + std::string(" ") + hit->objectName().toStdString()
                                          : "nothing"));
                    break;
                }
            }
        }
    };
    sweep("scan");
    click(item("tabAdvanced"));
    ASSERT_TRUE(waitFor([&] { return item("advancedPanel")->isVisible(); }, 5000));
    sweep("advanced");
    keepArtefact(grabScreen(), "folivant2_720_advanced");
    showTab(1);
    sweep("export");
    // The lowest control of the longest panel, reached by a real click.
    QQuickItem* last = item("chkOpenFileBrowser");
    click(last);
    EXPECT_TRUE(waitFor([&] { return last->property("checked").toBool(); }, 5000));
    keepArtefact(grabScreen(), "folivant2_720_export");
    showTab(2);
    sweep("setting");
    EXPECT_GT(checked, 40);
    std::string all;
    for (auto& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
}

}  // namespace

namespace {

// Tab walks the setting area's controls in their visual order: down the rows,
// left to right within a row, and reaches each of them.
TEST_F(Small, TabFollowsTheVisualOrderOfTheScanPanel) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", {"generated size=A6 seed=62"}));
    focusWindow(window());
    QQuickItem* start = item("cboDevice");
    start->forceActiveFocus(Qt::TabFocusReason);
    std::vector<QQuickItem*> order;
    for (int k = 0; k < 40; ++k) {
        keys("Tab");
        QQuickItem* f = window()->activeFocusItem();
        while (f && f->objectName().isEmpty()) f = f->parentItem();
        if (!f || f == start) break;
        if (order.empty() || order.back() != f) order.push_back(f);
    }
    std::vector<std::string> names;
    for (QQuickItem* f : order) names.push_back(f->objectName().toStdString());
    std::string all;
    for (auto& n : names) all += n + " ";
    for (const char* want : {"cboTemplate", "btnTemplateSave", "cboScanType", "cboScanMode", "cboResolution",
                             "cboPaperSize", "cboAutoCrop", "sliderBorderfill", "btnScan", "btnQuickScan", "btnDefaults"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << " not reached: " << all;
    // Within the scan panel: each next control lies lower, or in the same row further right.
    QQuickItem* panel = item("scanPanel");
    QPointF last(-1, -1);
    for (QQuickItem* f : order) {
        bool inPanel = false;
        for (QQuickItem* a = f; a; a = a->parentItem()) inPanel = inPanel || a == panel;
        if (!inPanel) continue;
        QPointF p = f->mapToItem(panel, QPointF(0, 0));
        EXPECT_TRUE(p.y() > last.y() + 2 || (std::abs(p.y() - last.y()) <= 2 && p.x() > last.x()))
            << f->objectName().toStdString() << " out of order: " << all;
        last = p;
    }
}

// At the window's first size the main actions are in sight, each the item
// under its own centre, without scrolling anything.
TEST_F(Small, MainActionsInSightAtTheFirstWindowSize) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", {"generated size=A6 seed=63"}));
    ASSERT_EQ(window()->size(), QSize(1000, 700));
    const QRectF inside(QPointF(0, 0), window()->size());
    auto check = [&](const char* name) {
        QQuickItem* b = item(name);
        ASSERT_NE(b, nullptr) << name;
        settle();
        QRectF r = b->mapRectToScene(QRectF(0, 0, b->width(), b->height()));
        EXPECT_TRUE(inside.contains(r)) << name << " at " << r.y() << "+" << r.height();
        QQuickItem* hit = itemAt(window()->contentItem(), r.center());
        EXPECT_TRUE(hit && within(hit, b)) << name << " covered or cut off";
    };
    for (const char* name : {"btnScan", "btnQuickScan", "btnDefaults"}) check(name);
    showTab(1);
    check("btnExport");
    keepArtefact(grabScreen(), "small_export_panel");
}

// A long template name shows its start and is cut at its end.
TEST_F(Small, TemplateBoxShowsTheStartOfALongName) {
    load(device("QA410", "qvxadf", 5, "0x1001", "ADF Front, ADF Back, ADF Duplex", {"generated size=A6 seed=64"}));
    QObject* tab = prop("settingRect.scanTab").value<QObject*>();
    QQuickItem* box = item("cboTemplate");
    for (const QString& name : {QString("Invoices2026"), QString("Invoices2026-northern-region-quarterly")}) {
        QMetaObject::invokeMethod(tab, "setTemplateName", Q_ARG(QVariant, box->property("currentIndex")), Q_ARG(QVariant, name));
        QQuickItem* shown = itemIn(box, "templateShown");
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(waitFor([&] { return shown->property("text").toString() == name; }, 5000));
        settle();
        EXPECT_TRUE(shown->isVisible());
        // The first letter stands at the left edge of the box's text area.
        EXPECT_GE(shown->mapToItem(box, QPointF(0, 0)).x(), 0) << name.toStdString();
        EXPECT_LE(shown->mapToItem(box, QPointF(shown->width(), 0)).x(), box->width()) << name.toStdString();
        const bool fits = name.size() < 16;
        EXPECT_EQ(shown->property("truncated").toBool(), !fits) << name.toStdString();
        // The text field under it is not scrolled to its end either.
        QQuickItem* field = box->property("contentItem").value<QQuickItem*>();
        QRectF r;
        QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, 0));
        EXPECT_GE(r.x(), 0) << name.toStdString();
        keepArtefact(window()->grabWindow(), "small_template_" + std::to_string(name.size()));
    }
}

}  // namespace
