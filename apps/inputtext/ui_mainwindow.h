// The form of the name-input window, built in code.
#pragma once

#include <QtCore/QVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

namespace Ui {

// Builds a window of fixed size with a text field and, to its right, a push button, both children
// of one central widget. setupUi creates and names them, then calls retranslateUi, which needs
// pushButton to exist. The pointers are null until setupUi has run; Qt's parent ownership deletes
// the widgets with the window.
class MainWindow {
public:
    QWidget* centralWidget = nullptr;
    QPushButton* pushButton = nullptr;
    QTextEdit* textEdit = nullptr;

    void setupUi(QMainWindow* w) {
        w->setObjectName(QStringLiteral("MainWindow"));
        w->setEnabled(true);
        w->resize(250, 40);
        w->setMinimumSize(QSize(250, 40));
        w->setMaximumSize(QSize(250, 40));
        w->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
        centralWidget = new QWidget(w);
        centralWidget->setObjectName(QStringLiteral("centralWidget"));
        textEdit = new QTextEdit(centralWidget);
        textEdit->setObjectName(QStringLiteral("textEdit"));
        textEdit->setGeometry(QRect(0, 0, 200, 40));
        textEdit->setMaximumSize(QSize(16777215, 16777213));
        QFont font;
        font.setPointSize(15);
        textEdit->setFont(font);
        textEdit->setInputMethodHints(Qt::ImhNone);
        textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        textEdit->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        textEdit->setLineWrapMode(QTextEdit::NoWrap);
        pushButton = new QPushButton(centralWidget);
        pushButton->setObjectName(QStringLiteral("pushButton"));
        // Starts where the text field ends: 200 + 50 fills the window's width of 250.
        pushButton->setGeometry(QRect(200, 0, 50, 40));
        w->setCentralWidget(centralWidget);
        retranslateUi(w);
        // Connects slots named on_<object>_<signal>, so it must follow the setObjectName calls,
        // and renaming an object breaks its slot.
        QMetaObject::connectSlotsByName(w);
    }

    void retranslateUi(QMainWindow* w) {
        w->setWindowTitle(QStringLiteral(" "));
        pushButton->setText(QApplication::translate("MainWindow", "OK", nullptr));
    }
};

}  // namespace Ui
