/*
 * Sends each message and question to the platform's own box, except in builds with
 * VMOX_ALLOW_CONFIG_OVERRIDE where a test file named in the environment is given instead.
 * ShowMessageBox and AskYesNo try the test record first and reach the native call only when no
 * test asked for one.
 */
#include "os/message_box.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/file.h"
#include "os/message_box_native.h"
#include "os/text.h"
#include "os/path_text.h"

namespace os {

namespace {

#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
// Appends one line to the test's message file; false when no test asked for it.
bool RecordForTest(const char* mark, const std::wstring& caption, const std::wstring& text) {
    const char* file = std::getenv("VMOX_TEST_MESSAGES");
    if (!file || !*file) return false;
    FILE* out = OpenFile(PathText::FromText(FromUtf8(file)), "ab");
    // A file that cannot be opened still counts as a test run: the box stays hidden and nothing is
    // written.
    if (!out) return true;
    std::string line = std::string(mark) + ToUtf8(caption) + "|" + ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
    return true;
}

bool TestAnswer() {
    const char* answer = std::getenv("VMOX_TEST_ANSWER");
    // Any other value, or none, answers No.
    return answer && std::string(answer) == "yes";
}
#endif

}  // namespace

void ShowMessageBox(const std::wstring& text, const std::wstring& caption, MessageIcon icon, uint64_t owner) {
#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
    if (RecordForTest("", caption, text)) return;
#endif
    native::ShowMessageBox(text, caption, icon, owner);
}

bool AskYesNo(const std::wstring& text, const std::wstring& caption) {
#ifdef VMOX_ALLOW_CONFIG_OVERRIDE
    if (RecordForTest("?", caption, text)) return TestAnswer();
#endif
    return native::AskYesNo(text, caption);
}

}  // namespace os
