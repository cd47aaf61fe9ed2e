/*
 * Gives the host tests a throw-away home directory and a way to run external programs under it.
 * enter creates a fresh folder below TMPDIR or /tmp and points HOME, the XDG folders and LV2_PATH
 * at it and at the built binaries. Every Subprocess constructed afterwards copies that
 * environment, so what it runs writes into the sandbox. Subprocess spawns a program with stdout
 * and stderr in a log file and, optionally, a stdin pipe, and reaps it once through isRunning.
 * runCommand runs one program to completion and deletes its log, and waitUntil polls a condition
 * while keeping the JUCE message loop turning.
 */
#include "HostSandbox.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <iostream>
#include <set>
#include <string>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    // Set by enter and read by every later call here; it is an empty File until enter has run.
    juce::File sandboxHome;
}

void HostSandbox::enter()
{
    // Below TMPDIR when the display wrapper set one: it removes that even after a crash.
    const char* tmp = std::getenv ("TMPDIR");
    std::string pattern = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/brimstack3-host-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in pattern's own buffer, so made points at the created
    // folder's path inside pattern.
    const char* made = ::mkdtemp (pattern.data());

    if (made == nullptr)
    {
        std::perror ("mkdtemp");
        std::abort();
    }

    sandboxHome = juce::File (juce::String (made));
    // Only Documents and .config are created here; .local/share is left to whatever writes there.
    sandboxHome.getChildFile ("Documents").createDirectory();
    sandboxHome.getChildFile (".config").createDirectory();

    // A host that died must fail its test, not end the run when we write to it.
    ::signal (SIGPIPE, SIG_IGN);

    ::setenv ("HOME", made, 1);
    ::setenv ("XDG_CONFIG_HOME", sandboxHome.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_DOCUMENTS_DIR", sandboxHome.getChildFile ("Documents").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", made, 1);
    ::setenv ("XDG_DATA_HOME", sandboxHome.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    // Nothing a test starts may find the user's plug-ins instead of the built ones.
    ::setenv ("LV2_PATH", lv2Bundle().getParentDirectory().getFullPathName().toRawUTF8(), 1);

    // A first start seeds the preset folder from the installed factory set: the source tree's for
    // the built plug-in; an installed plug-in looks where it looks by itself (or where the caller
    // points it).
    if (! testsInstalledBundle())
        ::setenv ("BRIMSTACK3_FACTORY_PRESET_DIRS", BRIMSTACK3_SOURCE_PRESETS_DIR, 1);
}

void HostSandbox::leave()
{
    // With BRIMSTACK3_KEEP_SANDBOX set to anything non-empty, the folder stays and its path is
    // printed.
    if (juce::SystemStats::getEnvironmentVariable ("BRIMSTACK3_KEEP_SANDBOX", {}).isNotEmpty())
    {
        std::cerr << "sandbox kept: " << sandboxHome.getFullPathName() << std::endl;
        return;
    }

    // Deletes only a folder whose name has the prefix enter uses, so leave without a successful
    // enter, with an empty file name, removes nothing.
    if (sandboxHome.getFileName().startsWith ("brimstack3-host-"))
        sandboxHome.deleteRecursively();
}

juce::File HostSandbox::home()                 { return sandboxHome; }
// True only when the variable exists and is not empty; an empty value selects the built bundle.
bool HostSandbox::testsInstalledBundle()
{
    const auto* bundle = std::getenv ("BRIMSTACK3_VST3_BUNDLE");
    return bundle != nullptr && *bundle != 0;
}

juce::File HostSandbox::vst3Bundle()
{
    return testsInstalledBundle() ? juce::File (juce::String::fromUTF8 (std::getenv ("BRIMSTACK3_VST3_BUNDLE")))
                                  : juce::File (BRIMSTACK3_VST3_BUNDLE);
}
juce::File HostSandbox::lv2Bundle()            { return juce::File (BRIMSTACK3_LV2_BUNDLE); }
juce::File HostSandbox::standaloneExecutable() { return juce::File (BRIMSTACK3_STANDALONE); }

juce::File HostSandbox::makeTempFolder (const juce::String& prefix)
{
    // Picks a child of the sandbox home whose name is not yet taken, starting from prefix, and
    // creates it.
    auto folder = sandboxHome.getNonexistentChildFile (prefix, {}, false);
    folder.createDirectory();
    return folder;
}

//==============================================================================
Subprocess::Subprocess (std::vector<std::string> args,
                        std::map<std::string, std::string> extraEnvironment,
                        juce::File logFile,
                        bool giveStdinPipe)
    : log (std::move (logFile))
{
    // Starts from the current environment, which enter has already changed, so children inherit
    // the sandbox. extraEnvironment then overrides keys of the same name.
    std::map<std::string, std::string> env;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto eq = entry.find ('=');

        // Entries without '=' are skipped.
        if (eq != std::string::npos)
            env[entry.substr (0, eq)] = entry.substr (eq + 1);
    }

    for (auto& [key, value] : extraEnvironment)
        env[key] = value;

    std::vector<std::string> envStrings;
    for (auto& [key, value] : env)
        envStrings.push_back (key + "=" + value);

    // argv and envp point into args and envStrings, which live until the constructor returns,
    // after posix_spawnp. Both arrays end with the null pointer spawn requires.
    std::vector<char*> argv, envp;
    for (auto& a : args)       argv.push_back (a.data());
    for (auto& e : envStrings) envp.push_back (e.data());
    argv.push_back (nullptr);
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // -1 means no pipe. With O_CLOEXEC both pipe ends stay out of the child except as its stdin,
    // because dup2 onto descriptor 0 drops the flag. Without a pipe, stdin is /dev/null, so a
    // reader sees end of input at once.
    int stdinPipe[2] = { -1, -1 };

    // Some hosts quit at the end of their input, so they get a pipe that stays open until the end.
    if (giveStdinPipe && ::pipe2 (stdinPipe, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2 (&actions, stdinPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // stdout truncates the log file and stderr becomes a copy of it, so both streams land in one
    // file in the order written.
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, log.getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    // pid stays -1 if the spawn fails. started() then reports false, and isRunning, waitForExit
    // and terminate return at once.
    pid_t child = -1;

    if (posix_spawnp (&child, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0)
        pid = (int) child;

    // The parent keeps only the write end, which sendLine uses and terminate closes.
    if (stdinPipe[0] >= 0)
    {
        ::close (stdinPipe[0]);
        stdinWriteEnd = stdinPipe[1];
    }

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
}

Subprocess::~Subprocess()
{
    terminate();
}

bool Subprocess::isRunning()
{
    if (pid <= 0 || reaped)
        return false;

    // Reaps the child at most once and keeps its status; after that, reaped stops any further wait
    // on the pid.
    if (::waitpid (pid, &status, WNOHANG) == pid)
        reaped = true;

    return ! reaped;
}

int Subprocess::waitForExit (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (isRunning())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return -1;

        juce::Thread::sleep (10);
    }

    // -1 for a timeout, where the child keeps running, and for a child ended by a signal; a child
    // that calls exit(3) gives 3.
    if (pid <= 0 || ! WIFEXITED (status))
        return -1;

    return WEXITSTATUS (status);
}

void Subprocess::terminate (int graceMs)
{
    if (pid <= 0)
        return;

    if (isRunning())
    {
        ::kill (pid, SIGTERM);

        // SIGTERM gets graceMs to work. Only then comes SIGKILL and a blocking wait, which returns
        // because SIGKILL cannot be caught.
        if (waitForExit (graceMs) < 0 && isRunning())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            reaped = true;
        }
    }

    // Closing the write end gives a child still reading its stdin end of input.
    if (stdinWriteEnd >= 0)
    {
        ::close (stdinWriteEnd);
        stdinWriteEnd = -1;
    }
}

bool Subprocess::sendLine (const std::string& line)
{
    if (stdinWriteEnd < 0)
        return false;

    const auto text = line + "\n";
    // True only if the whole line went out in one write. With SIGPIPE ignored by enter, a child
    // that closed its stdin makes write return -1, and this returns false.
    return ::write (stdinWriteEnd, text.data(), text.size()) == (ssize_t) text.size();
}

juce::String Subprocess::output() const
{
    // Reads the whole log again on every call, so the result includes everything written so far.
    return log.loadFileAsString();
}

CommandResult runCommand (std::vector<std::string> args, int timeoutMs,
                          std::map<std::string, std::string> extraEnvironment)
{
    auto logFile = HostSandbox::home().getNonexistentChildFile ("command", ".log", false);
    CommandResult result;

    {
        // The inner scope destroys the Subprocess before its log is deleted, and output is read
        // before that.
        Subprocess process (std::move (args), std::move (extraEnvironment), logFile);
        result.exitCode = process.waitForExit (timeoutMs);
        // After a timeout, where exitCode is -1, this ends the child with a 500 ms grace. After a
        // normal exit it only closes the stdin pipe, if any.
        process.terminate (500);
        result.output = process.output();
    }

    logFile.deleteFile();
    return result;
}

bool waitUntil (const std::function<bool()>& cond, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // cond is checked first, so a condition that already holds returns true without any waiting.
    while (! cond())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        // Runs the message loop when one exists, so callbacks queued on it can make cond true;
        // otherwise it only sleeps.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
            mm->runDispatchLoopUntil (10);
        else
            juce::Thread::sleep (10);
    }

    return true;
}

int countDistinctColours (const juce::File& imageFile)
{
    const auto image = juce::ImageFileFormat::loadFrom (imageFile);

    if (! image.isValid())
        return 0;

    std::set<juce::uint32> colours;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    // Samples every second pixel in each direction, a quarter of them. An unreadable file gives 0.
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (pixels.getPixelColour (x, y).getARGB());

    return (int) colours.size();
}
