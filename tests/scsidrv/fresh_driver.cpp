// Every case of the suite starts on the driver as loading leaves it: the
// suite links the driver's code once, and its module-wide state would
// otherwise carry from one case to the next.
#include <gtest/gtest.h>

#include "driver_front.h"
#include "win32/clock.h"

namespace {

class FreshDriver : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        QfSetClockSpeed(1);
        ResetDriverModule();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        ResetDriverModule();
        QfSetClockSpeed(1);
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDriver);
    return true;
}();

}  // namespace
