// The main of the window tests: a widget application on whatever platform the environment
// names (offscreen under ctest), US English numbers and dates.
#include "conversions/conversions.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    tallimor::SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
