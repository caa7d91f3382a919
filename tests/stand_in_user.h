// The user, as a test plays them: the one object that answers the message
// boxes, the modal dialogs and the file choosers the program shows. What it
// has not been told to answer is shown for real; as it goes, whatever the test
// did, the real boxes, dialogs and file choosers are back.
#pragma once

#include "platform/dialogs.h"
#include "platform/file_dialog.h"

namespace testing_support {

class StandInUser {
public:
    StandInUser() = default;
    StandInUser(const StandInUser&) = delete;
    StandInUser& operator=(const StandInUser&) = delete;
    ~StandInUser() { Leave(); }

    // An empty answer puts back the real one.
    void AnswerBoxes(veltris::MessageAnswerer answer) { veltris::SetMessageAnswerer(std::move(answer)); }
    void AnswerDialogs(veltris::DialogAnswerer answer) { veltris::SetDialogAnswerer(std::move(answer)); }
    void ChooseFiles(veltris::TFileDialog::Answerer answer) { veltris::TFileDialog::SetAnswerer(std::move(answer)); }
    // Every box, dialog and file chooser shown for real from now on.
    void Leave()
    {
        AnswerBoxes({});
        AnswerDialogs({});
        ChooseFiles({});
    }
};

} // namespace testing_support
