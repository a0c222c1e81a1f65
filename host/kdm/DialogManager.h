// The host's dialog manager: the eight KDM suites (hostapi/KdmSuites.h)
// over real Win32 windows. Dialogs come from the module's DIALOG resources
// (found through the module instance behind its plug-in reference), lists
// from its MENU resources, strings and icons from its string and icon
// resources; alerts are message boxes and choosers the system's dialogs.
//
// Without the host's dialog flag no window waits: every window the manager
// opens is closed with its cancel button as it is about to show, told on
// standard error, and recorded.
//
// What a run leaves for its report: the alerts shown, the dialogs run and
// how they ended, every drawer call, and faults (a slot no module should
// call, a bad reference or argument).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hostapi/KdmSuites.h"

class SuiteRegistry;

class DialogManager {
public:
    DialogManager();
    ~DialogManager();
    DialogManager(const DialogManager&) = delete;
    DialogManager& operator=(const DialogManager&) = delete;

    // Offers the eight suites (Basic as versions 2 and 3) in registry.
    void Register(SuiteRegistry& registry);

    // The plug-in reference of a module instance (HMODULE), kept for the
    // manager's life.
    KDMPluginRef PluginFor(void* moduleInstance);

    // The host's dialog flag: windows may wait for a person.
    void AllowDialogs(bool allow) { allowDialogs_ = allow; }
    bool DialogsAllowed() const { return allowDialogs_; }
    // Answers the file and folder choosers give in turn, in place of the
    // system's dialogs (paths in the ANSI code page; an empty one cancels).
    // Once they are used up the choosers show again.
    void ScriptChoices(const std::vector<std::string>& answers) { choices_ = answers; }
    // The next scripted answer: false when there is none left.
    bool NextChoice(std::string& answer);
    // The owner of every window; the host's frame when never set.
    void SetOwner(void* window) { owner_ = window; }
    void* Owner();

    // ---- what the run left (UTF-8)
    // "error: <text>", "warning: <text>", "about: <title>: <text>",
    // "choose file: <prompt>" and the like.
    const std::vector<std::string>& Alerts() const { return alerts_; }
    // "dialog <id> "<name>" ended <item>" per modal run.
    const std::vector<std::string>& Dialogs() const { return dialogs_; }
    // One line per drawer call: "fill 10 10 40 30 colour 6" and the like.
    const std::vector<std::string>& DrawLog() const { return drawLog_; }
    // Windows closed for want of the dialog flag ("title: texts").
    const std::vector<std::string>& ClosedWindows() const { return closed_; }
    const std::vector<std::string>& Faults() const { return faults_; }

    // Makes this manager the one the suite procedures reach while the
    // scope lives; scopes nest.
    class Active {
    public:
        explicit Active(DialogManager& manager);
        ~Active();
        Active(const Active&) = delete;
        Active& operator=(const Active&) = delete;

    private:
        DialogManager* outer_;
    };
    static DialogManager* Current() { return active_; }

    // ---- for the suite procedures
    void Alert(const std::string& line) { alerts_.push_back(line); }
    void Draw(const std::string& line) { drawLog_.push_back(line); }
    void Fault(const std::string& line) { faults_.push_back(line); }
    void DialogEnded(const std::string& line) { dialogs_.push_back(line); }
    std::vector<std::string>& Closed() { return closed_; }

private:
    std::map<void*, std::unique_ptr<KDMPlugin>> plugins_;
    bool allowDialogs_ = false;
    std::vector<std::string> choices_;
    void* owner_ = nullptr;
    std::vector<std::string> alerts_, dialogs_, drawLog_, closed_, faults_;
    static DialogManager* active_;
};
