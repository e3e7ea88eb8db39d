// main() of the window tests: one QApplication for the whole program, created before
// the first test and destroyed after the last (a static one crashes at exit).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Window tests never need a display, also when CTest lists them.
    // qputenv, not setenv: MinGW has no setenv.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
