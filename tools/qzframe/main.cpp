// qzframe: looks into the files in which the kit stores frames and arrays. "dump" prints a
// file's dump text, "json" its typed JSON form, and "pack" builds the file back from that JSON.
#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "qzjson/QzFrameJson.h"
#include "qzjson/QzToolInput.h"
#include "QzLoadedFile.h"
#include "qzjson/QzToolError.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzCollection.h"
#include "qzkernel/QzConvertBlocks.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"

namespace {

// The exit statuses in the last lines have to agree with the qzExit constants returned further
// down.
const char kProgramHelp[] =
    "Usage: qzframe COMMAND ARGUMENTS...\n"
    "Looks into files of serialized frames and arrays.\n"
    "\n"
    "Commands:\n"
    "  dump FILE        print the dump text of the frame or array in FILE\n"
    "  json FILE        write the typed JSON form of FILE to standard output\n"
    "  pack JSON OUT    build the file OUT from a JSON form (\"-\" reads standard input)\n"
    "  --version        print the version\n"
    "\n"
    "\"qzframe COMMAND --help\" tells more about one command.\n"
    "Exit status: 0 success, 1 internal error, 2 usage error, 3 unreadable input,\n"
    "4 malformed input, 5 output not written.\n";

const char kDumpHelp[] =
    "Usage: qzframe dump FILE\n"
    "Prints the dump text of the frame or array stored in FILE (its kind byte, at offset 64,\n"
    "tells which). Files that travel inside FILE are unpacked into a private temporary\n"
    "directory, removed before qzframe exits; no file that FILE refers to is touched.\n";

const char kJsonHelp[] =
    "Usage: qzframe json FILE\n"
    "Writes the typed JSON form of the frame or array stored in FILE to standard output: every\n"
    "slot with its type and value, in the order of the file (a frame's enumeration order when\n"
    "it was written, an array's index order). Buffs and embedded file contents are base64; see\n"
    "README.md for the whole form. Nothing but FILE is read or written.\n";

const char kPackHelp[] =
    "Usage: qzframe pack [--any-names] JSON OUT\n"
    "Builds the serialized file OUT from a JSON form written by \"qzframe json\" (JSON \"-\" reads\n"
    "standard input). Only OUT is written; file references are stored as the JSON gives them\n"
    "and the files they name are neither read nor changed (embedded contents come from the\n"
    "JSON itself). Nothing is written when the JSON is refused.\n"
    "Slot names must be names that paths reach (not an index text such as \"7\", no '.');\n"
    "--any-names takes every name a stream can hold, as \"qzframe json\" shows them.\n";

// The arguments of a command: its operands and the one option a command may take.
struct SArguments {
    // In command-line order. RunCommand checks their number before it calls a command, so the
    // commands index them without a test of their own.
    std::vector<std::string> operands;
    bool bOption = false;
};

// One row of the command table. RunCommand parses and checks the arguments from these fields, so a
// new command needs a row and a run function but no parsing code.
struct SCommand {
    const char* pszName;
    // The exact number of operands, not a minimum; the option is not counted.
    int nArguments;
    const char* pszOption;  // null when the command takes none
    const char* pszHelp;
    void (*pfnRun)(const SArguments& args);
};

// Used by dump and json for their whole result, so that a full disk or a closed pipe ends in an
// exit code instead of a silently shortened output.
void WriteOutput(const std::string& text)
{
    std::cout << text;
    // Buffered text may fail only when it is pushed out, so the stream is tested after the flush.
    std::cout.flush();
    if (!std::cout)
        throw CQzToolError(qzExitUnwritable, "standard output: write failed");
}

// The JSON form of the stream in a file; the reading also refuses what the kit's Load lets
// pass, such as bytes after the end of the stream.
QzJson ReadStreamFile(const std::string& path)
{
    CQzLoadBlock in(QZ_CONVERT_BLOCK_SIZE, path.c_str());
    try {
        return QzStreamToJson(in);
    } catch (const CQzStreamError& e) {
        // The code held by the error decides the exit status: a failure to read the file is told
        // apart from contents that do not follow the format.
        throw CQzToolError(QzIsReadFailure(e.GetCode()) ? qzExitUnreadable : qzExitMalformed,
                           QzDescribeFailure(path, e.what(), e.GetCode()));
    }
}

// The dump's own rule shows a collection nested too deep, or too large, as this line alone.
const char kDumpCut[] = "Unable to display this collection\r\n";

// Counts the lines that consist of the cut notice alone. The same words inside a slot's text do
// not count when something other than blanks stands before them: "    Unable to display..." is
// counted, "x = Unable to display..." is not.
long CountCutCollections(const std::string& dump)
{
    long nCut = 0;
    for (size_t at = dump.find(kDumpCut); at != std::string::npos; at = dump.find(kDumpCut, at + 1)) {
        // The search goes backwards from the match to the line break before it; on the first line
        // there is none, and the line starts at 0.
        size_t nLineStart = dump.rfind('\n', at);
        nLineStart = nLineStart == std::string::npos ? 0 : nLineStart + 1;
        // True when the first character of the line that is neither a space nor a tab is the match
        // itself.
        if (dump.find_first_not_of(" \t", nLineStart) == at)
            ++nCut;
    }
    return nCut;
}

void RunDump(const SArguments& arguments)
{
    const std::vector<std::string>& args = arguments.operands;
    // The JSON is thrown away; this reading is done for its stricter checks, which throw before
    // anything is printed.
    ReadStreamFile(args[0]);
    CQzLoadedFile file(args[0].c_str());
    CQzString strDump;
    file.GetCollection().Dump(strDump);
    std::string text = static_cast<const char*>(strDump);
    WriteOutput(text);
    long nCut = CountCutCollections(text);
    // The notice goes to standard error and the exit status stays 0, so standard output holds
    // nothing but the dump text.
    if (nCut > 0)
        std::cerr << "qzframe dump: " << args[0] << ": the text leaves out " << nCut
                  << " collection(s) nested deeper than the dump shows or holding more than 500 "
                     "entries (\"Unable to display this collection\"); \"qzframe json\" shows "
                     "everything\n";
}

void RunJson(const SArguments& args)
{
    WriteOutput(ReadStreamFile(args.operands[0]).dump(2) + "\n");
}

QzJson ParseJson(const std::string& path)
{
    try {
        return QzJson::parse(QzReadToolInput(path));
    } catch (const QzJson::exception& e) {
        // Input that is not JSON at all ends here; JSON of the wrong shape is found later, by
        // QzJsonToStream in RunPack.
        throw CQzToolError(qzExitMalformed,
                           QzDescribeFailure(path, std::string("not JSON: ") + e.what(), qzInvalidParameter));
    }
}

// The whole stream is made in memory first, so that refused JSON writes nothing.
void RunPack(const SArguments& args)
{
    const std::string& in = args.operands[0];
    const std::string& out = args.operands[1];
    QzJson json = ParseJson(in);
    CQzConvertToBufferBlock stream(QZ_CONVERT_BLOCK_SIZE, FALSE);
    try {
        // The option turns the check off, hence the negation: without --any-names the names must
        // pass the kit's rules.
        QzJsonToStream(json, stream, !args.bOption);
    } catch (const CQzJsonFormError& e) {
        // A form error is the fault of the input and names the JSON file; a stream error comes
        // from producing the output, so it names OUT and counts as an internal failure.
        throw CQzToolError(qzExitMalformed, QzDescribeFailure(in, e.what(), e.GetCode()));
    } catch (const CQzStreamError& e) {
        throw CQzToolError(qzExitFailure, QzDescribeFailure(out, e.what(), e.GetCode()));
    }
    // Reached only when the whole JSON was accepted, so an existing OUT stays as it was after a
    // refusal.
    CQzBuffer bytes = stream.GetOutput();
    long nCode = bytes.SaveToFile(out.c_str());
    if (nCode != qzSuccess)
        throw CQzToolError(qzExitUnwritable, QzDescribeFailure(out, "cannot write", nCode));
}

const SCommand kCommands[] = {
    {"dump", 1, nullptr, kDumpHelp, RunDump},
    {"json", 1, nullptr, kJsonHelp, RunJson},
    {"pack", 2, "--any-names", kPackHelp, RunPack},
};

bool IsHelp(const char* pszArg)
{
    return std::strcmp(pszArg, "--help") == 0 || std::strcmp(pszArg, "-h") == 0;
}

int Usage(const std::string& problem)
{
    std::cerr << "qzframe: " << problem << "\n" << "Try \"qzframe --help\".\n";
    return qzExitUsage;
}

int Report(const SCommand& command, const std::string& text, int nExitCode)
{
    std::cerr << "qzframe " << command.pszName << ": " << text << "\n";
    return nExitCode;
}

// Parses the arguments by the command's row, runs it and turns whatever it throws into a message
// and an exit status. Wrong usage is answered before the command starts.
int RunCommand(const SCommand& command, int argc, char** argv)
{
    SArguments args;
    // argv[0] is the program and argv[1] the command, so its own arguments start at 2.
    for (int i = 2; i < argc; ++i) {
        // Arguments are taken from left to right: help after valid operands still wins, but an
        // unknown option standing before it is reported first.
        if (IsHelp(argv[i])) {
            std::cout << command.pszHelp;
            return qzExitSuccess;
        }
        // The option may stand before, between or after the operands. A lone "-" is an operand,
        // since pack reads standard input under that name; "-x" is refused as an option, and a
        // file of that name can be given as "./-x".
        if (command.pszOption && std::strcmp(argv[i], command.pszOption) == 0)
            args.bOption = true;
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return Usage(std::string(command.pszName) + ": unknown option \"" + argv[i] + "\"");
        else
            args.operands.push_back(argv[i]);
    }
    if (static_cast<int>(args.operands.size()) != command.nArguments)
        return Usage(std::string(command.pszName) + ": expected " +
                     std::to_string(command.nArguments) + " argument(s), got " +
                     std::to_string(args.operands.size()));
    try {
        command.pfnRun(args);
    } catch (const CQzToolError& e) {
        return Report(command, e.what(), e.GetExitCode());
    } catch (CQzException* e) {
        // The kit throws this type by pointer, so the handler has to dispose of it. The text is
        // built first because the message belongs to the exception that Delete gets rid of.
        std::string text = QzDescribeFailure("internal error", e->GetMessage() ? e->GetMessage() : "",
                                             e->GetCode());
        e->Delete();
        return Report(command, text, qzExitFailure);
    } catch (const std::exception& e) {
        // Comes after CQzToolError, whose handler keeps the exit code the error carries; what
        // arrives here has none and becomes an internal failure.
        return Report(command, std::string("internal error: ") + e.what(), qzExitFailure);
    }
    return qzExitSuccess;
}

}  // namespace

int main(int argc, char** argv)
{
    // Narrow texts are in the user's character set, as the kit converts them.
    std::setlocale(LC_CTYPE, "");
    if (argc < 2)
        return Usage("no command given");
    if (IsHelp(argv[1])) {
        std::cout << kProgramHelp;
        return qzExitSuccess;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::cout << "qzframe " << QZ_TOOLS_VERSION << "\n";
        return qzExitSuccess;
    }
    // Names must match exactly; abbreviations and other letter cases fall through to the usage
    // error.
    for (const SCommand& command : kCommands) {
        if (std::strcmp(argv[1], command.pszName) == 0)
            return RunCommand(command, argc, argv);
    }
    return Usage(std::string("unknown command \"") + argv[1] + "\"");
}
