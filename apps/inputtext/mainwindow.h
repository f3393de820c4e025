// Main window of the name-input dialog: one text field and an OK button.
#pragma once

#include <QMainWindow>
#include <memory>

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Whether the request file gave a name and a position.
    bool requestRead() const { return requestOk_; }

public slots:
    void on_pushButton_clicked();
    void show_msgBox(int code);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::MainWindow> ui;
    long FOLV_ppid = -1;
    bool requestOk_ = false;
};
