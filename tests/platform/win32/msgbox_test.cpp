#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "win32/process_end.h"
#include "win32/win32.h"

namespace {

struct Recorded {
    std::string text;
    std::string caption;
    UINT type = 0;
    HWND owner = nullptr;
    int answer = IDNO;
};

int recordAndAnswer(HWND owner, const char* text, const char* caption, UINT type, void* context) {
    auto* recorded = static_cast<Recorded*>(context);
    recorded->text = text;
    recorded->caption = caption;
    recorded->type = type;
    recorded->owner = owner;
    return recorded->answer;
}

}  // namespace

TEST(MessageBox, HeadlessAnswerIsTheDefaultButtonExceptARepeatingQuestion) {
    struct Case {
        UINT type;
        int answer;
    };
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_DEFBUTTON2 | MB_ICONERROR, IDOK},  // a default beyond the buttons is the first
        {MB_OKCANCEL, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON1 | MB_ICONEXCLAMATION, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QfDefaultMessageBoxAnswer(c.type), c.answer) << std::hex << c.type;
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxA(nullptr, "Insert the film carrier.", "Lumivue", c.type), c.answer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Lumivue: Insert the film carrier.\n");
    }
}

TEST(MessageBox, InstalledHandlerSeesTheBoxAndAnswersFromAnyThread) {
    Recorded recorded;
    recorded.answer = IDRETRY;
    const QfMessageBoxHandler previous = QfSetMessageBoxHandler(recordAndAnswer, &recorded);
    EXPECT_EQ(previous, nullptr);
    HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
    int answer = 0;
    std::thread([&] { answer = MessageBoxA(owner, "text", nullptr, MB_RETRYCANCEL | MB_ICONWARNING); }).join();
    EXPECT_EQ(answer, IDRETRY);
    EXPECT_EQ(recorded.text, "text");
    EXPECT_EQ(recorded.caption, "Error");  // a box without a caption
    EXPECT_EQ(recorded.type, static_cast<UINT>(MB_RETRYCANCEL | MB_ICONWARNING));
    EXPECT_EQ(recorded.owner, owner);

    void* context = nullptr;
    EXPECT_EQ(QfSetMessageBoxHandler(nullptr, nullptr, &context), recordAndAnswer);
    EXPECT_EQ(context, &recorded);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(MessageBeep(MB_ICONERROR));
}

// Once the process's end has begun, a call that fails because of it shows
// nothing: no box, no text on the error output, whichever way boxes go; the
// box asked for is counted. The end cannot be undone, so each way runs in a
// process of its own.
TEST(MessageBoxDeathTest, ShowsNothingOnceTheProcessIsEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler ? "with a handler" : "headless");
        EXPECT_EXIT(
            {
                Recorded recorded;
                if (withHandler) QfSetMessageBoxHandler(recordAndAnswer, &recorded);
                QfMarkProcessEnding();
                const int answer = MessageBoxA(nullptr, "An unrecoverable error in the scanner has occurred.",
                                               "Lumivue", MB_OKCANCEL | MB_ICONSTOP);
                std::fflush(stderr);
                // Counted, so that a test can tell that the end raised one.
                std::exit(recorded.text.empty() && answer == IDCANCEL && QfMessageBoxesAfterEnd() == 1 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "^$");
    }
}
