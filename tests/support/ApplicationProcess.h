#pragma once

#include "JackSharedMemory.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrisen::test
{

/** The real application binary, started with a configuration folder of the test's own and,
    when asked, without a display; its output goes to a file. Ended with SIGKILL if the test
    leaves it running. */
class ApplicationProcess
{
public:
    ApplicationProcess (const juce::File& executable, const juce::File& configFolder, bool withDisplay,
                        const juce::StringArray& arguments = {})
        : outputFile (configFolder.getSiblingFile (configFolder.getFileName() + "-output.txt"))
    {
        // The application looks for a JACK server at every start.
        noteJackUse();

        std::vector<std::string> args { executable.getFullPathName().toStdString() };
        for (const auto& argument : arguments)
            args.push_back (argument.toStdString());

        // Everything the child needs is prepared here: after a fork of a threaded process
        // the child may only make plain system calls.
        std::vector<std::string> environment { "XDG_CONFIG_HOME=" + configFolder.getFullPathName().toStdString() };
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string variable (*entry);
            if (variable.rfind ("XDG_CONFIG_HOME=", 0) == 0 || (! withDisplay && variable.rfind ("DISPLAY=", 0) == 0))
                continue;
            environment.push_back (variable);
        }

        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        const std::string output = outputFile.getFullPathName().toStdString();

        pid = ::fork();
        if (pid == 0)
        {
            const int fd = ::open (output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
            {
                ::dup2 (fd, 1);
                ::dup2 (fd, 2);
            }

            ::execve (argv[0], argv.data(), envp.data());
            ::_exit (127);
        }
    }

    ~ApplicationProcess()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            waitForExit (5000);
        }
        outputFile.deleteFile();
    }

    pid_t getPid() const  { return pid; }

    bool isRunning()
    {
        if (pid <= 0 || exited)
            return false;

        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            exited = true;
            exitStatus = status;
            return false;
        }
        return true;
    }

    /** True when the process ended within the time. */
    bool waitForExit (int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (isRunning())
        {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return exited;
    }

    void sendSignal (int signalNumber)  { if (isRunning()) ::kill (pid, signalNumber); }

    /** The exit code after a normal exit; -1 for a death by signal. */
    int getExitCode() const  { return exited && WIFEXITED (exitStatus) ? WEXITSTATUS (exitStatus) : -1; }

    juce::String getOutput() const  { return outputFile.loadFileAsString(); }

private:
    juce::File outputFile;
    pid_t pid = -1;
    bool exited = false;
    int exitStatus = 0;
};

/** Runs a command to its end and returns what it printed to standard output, trimmed. */
inline juce::String runCommand (const juce::StringArray& command, int timeoutMilliseconds = 10000)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMilliseconds);
    return text.trim();
}

} // namespace tavrisen::test
