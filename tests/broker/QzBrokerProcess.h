// The real qzbroker program for the tests: started on a free loopback port with its database
// and pipe folder in a scratch directory, its log in a file there, and stopped (SIGTERM, or
// SIGKILL to test crashes). Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class QzBrokerProcess {
public:
    // dir holds the database "broker.db", the log "broker.log" and the pipe folder "pipes".
    // The broker counts as ready once its output holds readyText (its first listening line
    // unless given), within nReadyMilliseconds.
    QzBrokerProcess(const std::string& dir, std::vector<std::string> extraArgs = {},
                    const std::string& readyText = "\n", int nReadyMilliseconds = 10000);
    ~QzBrokerProcess();
    QzBrokerProcess(const QzBrokerProcess&) = delete;
    QzBrokerProcess& operator=(const QzBrokerProcess&) = delete;

    // FALSE when the broker did not print its TCP port within the time.
    bool Started() const { return m_nPort > 0; }
    int Port() const { return m_nPort; }
    std::string PortText() const { return std::to_string(m_nPort); }
    // The port of the listening line of a service ("http", "mail"); 0 when it was not printed.
    int ServicePort(const std::string& service) const;
    const std::string& PipeFolder() const { return m_pipeDir; }
    std::string Log() const;
    // What the broker printed on standard output before it was ready.
    const std::string& Output() const { return m_stdout; }

    // The signal (SIGTERM unless given) and wait: the exit status, or -1 when it did not exit
    // in time (then killed).
    int Terminate(int nSignal = 15, int nMilliseconds = 10000);
    // SIGKILL and wait.
    void Kill();
    // Sends the signal and goes on (the broker keeps running unless the signal ends it).
    void Signal(int nSignal);
    bool IsRunning();

    // Runs the program to completion with the arguments and stdin text: its exit status, with
    // its standard output and error in *pOutput; -1 when it had to be killed.
    static int RunToEnd(const std::vector<std::string>& args, const std::string& input, std::string* pOutput);
    static std::string Program();

private:
    int Wait(int nMilliseconds);

    std::string m_dir;
    std::string m_pipeDir;
    pid_t m_pid = -1;
    int m_nPort = 0;
    std::string m_stdout;
};
