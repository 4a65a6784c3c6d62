// The main of the windowless test programs: a Qt core application, US English numbers and
// dates unless a test sets another locale.
#include "conversions/conversions.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tallimor::SetUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
