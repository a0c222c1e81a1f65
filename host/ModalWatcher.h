// Batch runs never wait for a person: while a watcher lives, every top-level
// dialog its thread opens (message box, module dialog, file chooser) is told
// on standard error with its title and texts and closed with its cancel or
// default button, so that the module's call returns with its own result.
#pragma once

#include <string>
#include <vector>

class ModalWindowWatcher {
public:
    // closed receives "title: text" (UTF-8) of each window closed; tell
    // false leaves standard error to the caller.
    explicit ModalWindowWatcher(std::vector<std::string>& closed, bool tell = true);
    ~ModalWindowWatcher();
    ModalWindowWatcher(const ModalWindowWatcher&) = delete;
    ModalWindowWatcher& operator=(const ModalWindowWatcher&) = delete;

    struct State;

private:
    State* state_;
};
