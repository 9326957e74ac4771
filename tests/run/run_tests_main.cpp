// Main of the send run's tests: one QCoreApplication for the whole binary, so that the run's
// events reach the test's own thread as they reach a window's; no windows, no display.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
