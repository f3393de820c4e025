// FileValidator: verdicts and the order of its change signals.
#include "filevalidator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileValidatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qvx-validator-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        QImage img(8, 8, QImage::Format_RGB32);
        img.fill(Qt::white);
        // A fatal check, since the truncated copy below is cut from this file.
        ASSERT_TRUE(img.save(path("good.png")));
        // A thumbnail still being written: the first bytes of a PNG.
        std::ifstream in(dir_ / "good.png", std::ios::binary);
        // Twenty bytes hold the 8-byte PNG signature, the 8-byte chunk header and the width. The
        // height is missing, so the file looks like a PNG but cannot be decoded.
        std::string head(20, '\0');
        in.read(head.data(), 20);
        std::ofstream(dir_ / "part.png", std::ios::binary) << head;
        // All three signals append to one list, which keeps their order relative to each other;
        // separate spies would give only counts.
        QObject::connect(&v_, &FileValidator::urlChanged, [this] { order_.push_back("urlChanged"); });
        QObject::connect(&v_, &FileValidator::fileValidChanged, [this] { order_.push_back("fileValidChanged"); });
        QObject::connect(&v_, &FileValidator::fileErrorMessageChanged,
                         [this] { order_.push_back("fileErrorMessageChanged"); });
    }
    void TearDown() override { fs::remove_all(dir_); }
    QString path(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
    QUrl file(const char* name) const { return QUrl::fromLocalFile(path(name)); }
    // Returns the signals since the last call and empties the list, so each check sees only its
    // own step.
    std::vector<std::string> take() {
        auto o = order_;
        order_.clear();
        return o;
    }

    fs::path dir_;
    FileValidator v_;
    std::vector<std::string> order_;
};

using Order = std::vector<std::string>;

TEST_F(FileValidatorTest, NewValidatorNeedsAFile) {
    FileValidator fresh;
    EXPECT_FALSE(fresh.isFileValid());
    EXPECT_EQ(fresh.fileErrorMessage(), QString("Must specify a file"));
}

// A directory or a half-written PNG passes as a plain file and fails only as an image. A URL that
// is not local is reported as a missing file, and an empty URL has its own message.
TEST_F(FileValidatorTest, VerdictsPerKindOfUrl) {
    struct Case {
        QUrl url;
        bool image;
        const char* message;
    } cases[] = {
        {file("good.png"), false, ""},
        {file("good.png"), true, ""},
        {file("part.png"), false, ""},
        {file("part.png"), true, "Image can not be opened"},
        {QUrl::fromLocalFile(QString::fromStdString(dir_.string())), false, ""},
        {QUrl::fromLocalFile(QString::fromStdString(dir_.string())), true, "Image can not be opened"},
        {file("missing.png"), false, "File doesn't exist"},
        {QUrl("http://localhost/good.png"), false, "File doesn't exist"},
        {QUrl(), false, "Must specify a file"},
    };
    for (const auto& c : cases) {
        // A new validator for each case, so no verdict or URL carries over from the case before.
        FileValidator v;
        // The flag comes before the URL, because changing it later does not repeat the check.
        v.setTreatAsImage(c.image);
        // Moves away from the initial state first. A new validator already has an empty URL, so
        // setting QUrl() directly would be no change and would not be examined.
        v.setUrl(QUrl("file:///nonexistent-first"));
        v.setUrl(c.url);
        EXPECT_EQ(v.fileErrorMessage(), QString(c.message)) << c.url.toString().toStdString() << " " << c.image;
        // The verdict and the message must agree: a file is valid exactly when the message is
        // empty.
        EXPECT_EQ(v.isFileValid(), *c.message == '\0');
    }
}

TEST_F(FileValidatorTest, SignalsComeInOrderAndOnlyOnChange) {
    v_.setTreatAsImage(true);
    v_.setUrl(file("good.png"));
    // urlChanged comes last, so a listener to it already finds the new verdict and message.
    EXPECT_EQ(take(), (Order{"fileValidChanged", "fileErrorMessageChanged", "urlChanged"}));
    // Valid to invalid.
    v_.setUrl(file("part.png"));
    EXPECT_EQ(take(), (Order{"fileValidChanged", "fileErrorMessageChanged", "urlChanged"}));
    // Invalid to invalid with the same message: only the URL.
    fs::copy_file(dir_ / "part.png", dir_ / "part2.png");
    // part2.png is as incomplete as part.png, so verdict and message stay the same and their
    // signals are not repeated.
    v_.setUrl(file("part2.png"));
    EXPECT_EQ(take(), (Order{"urlChanged"}));
    // The same URL again is not looked at, even when the file is complete now.
    fs::copy_file(dir_ / "good.png", dir_ / "part2.png", fs::copy_options::overwrite_existing);
    // The file on disk is a complete image by now, but an equal URL ends the call before any
    // check, so the old verdict stands.
    v_.setUrl(file("part2.png"));
    EXPECT_EQ(take(), Order{});
    EXPECT_FALSE(v_.isFileValid());
    // Another URL and back re-checks it.
    v_.setUrl(file("missing.png"));
    // Passing through missing.png makes this a real change of URL, so the file is read again and
    // found valid.
    v_.setUrl(file("part2.png"));
    EXPECT_TRUE(v_.isFileValid());
    // Drops the signals of the two changes above, so the last check counts only what follows.
    take();
    // Switching the image flag does not re-check.
    v_.setTreatAsImage(false);
    v_.setUrl(file("part2.png"));
    EXPECT_TRUE(v_.isFileValid());
    EXPECT_EQ(take(), Order{});
}

}  // namespace
