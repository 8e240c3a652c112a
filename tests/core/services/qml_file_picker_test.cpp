#include "core/services/qml_file_picker.h"

#include "support/run_sync.h"

#include <QCoroTask>
#include <QQmlApplicationEngine>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

// A window for the dialogs to sit over, and a picker on its engine.
class QmlFilePickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.loadData("import QtQuick\nWindow { width: 400; height: 300; visible: true }");
        ASSERT_FALSE(engine.rootObjects().isEmpty());
    }

    // Runs `task`, answering the dialog it opens with `answer`.
    template <typename T, typename Answer>
    T answered(QCoro::Task<T> task, Answer answer) {
        bool answeredOnce = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QObject* dialog = picker.currentDialog(); dialog && !answeredOnce) {
                answeredOnce = true;
                answer(dialog);
            }
        });
        poll.start(10);
        return kelpbox::testing::runSync(std::move(task));
    }

    QQmlApplicationEngine engine;
    QmlFilePicker picker{&engine};
};

TEST_F(QmlFilePickerTest, ACancelledDialogAnswersNothing) {
    const auto file = answered(picker.pickFile(), [](QObject* d) { QMetaObject::invokeMethod(d, "reject"); });
    EXPECT_FALSE(file.has_value());
    const auto files = answered(picker.pickFiles(), [](QObject* d) { QMetaObject::invokeMethod(d, "reject"); });
    EXPECT_TRUE(files.isEmpty());
    const auto folder = answered(picker.pickFolder(), [](QObject* d) { QMetaObject::invokeMethod(d, "reject"); });
    EXPECT_FALSE(folder.has_value());
}

} // namespace
