#include "print/HttpGet.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>

#include "print/Records.h"
#include "util/StopSignal.h"

namespace {

// The longest file name the folder's file system takes, in bytes: NAME_MAX (255) on the usual
// ones, less on some (an encrypted home folder, for one).
size_t nameLimit(const std::string& folder)
{
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 && limit < NAME_MAX ? static_cast<size_t>(limit) : NAME_MAX;
}

// The body is handed over in chunks of this size; a chunk of text ends at its first NUL byte.
constexpr size_t kChunkSize = 4095;
// A stalled server must not hold a printer's worker, or the user-interface thread, for ever; the
// client's time limit covers a server that trickles just fast enough to pass these.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 30;
// How long a transfer that waits on its peer goes without looking at the stop signal: a closing
// agent must not wait on a silent server.
constexpr int kStopPollMs = 100;
// What perform() returns when the stop ended the transfer; no callback of ours aborts with it.
constexpr CURLcode kStopped = CURLE_ABORTED_BY_CALLBACK;

const char kUrlRejected[] = "Error: can only use URLs beginning with http:// or https://";

using FilePtr = CHandle<FILE, std::fclose>;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool readWholeFile(const std::string& path, std::string& contents)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool isConnectFailure(CURLcode code)
{
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_CONNECT;
}

}  // namespace

struct CHttpGet::Transfer {
    bool toFile = false;
    // memory: the chunk being filled and the text made so far
    std::string chunk;
    std::string text;
    // file
    std::string requestedName;
    std::string logLine;  // the running log line, replaced by every line written
    FilePtr file;
    std::string filePath;
    bool ownFailure = false;  // our callback stopped the transfer; the error text says why
    size_t bodyBytes = 0;

    void flushChunk()
    {
        text.append(chunk.c_str());
        chunk.clear();
    }
};

CHttpGet::CHttpGet(const Clock& clock) : m_clock(clock)
{
    initCurlOnce();
}

CHttpGet::~CHttpGet()
{
    CloseHandles();
}

void CHttpGet::CloseHandles()
{
    m_curl.reset();
    m_requestHeaders.reset();
    m_urlHandle.reset();
    m_caBundle.clear();
    m_transfer = nullptr;
}

std::string CHttpGet::LogPath() const
{
    if (m_folder.empty())
        return {};
    return m_folder + "/WEB_" + FormatLocalTime(m_clock.Now(), "%Y-%m-%d") + ".log";
}

void CHttpGet::WriteLog(const std::string& message)
{
    // Without a folder there is no place of ours to write to.
    if (!m_folder.empty())
        AppendLogLine(m_folder, "WEB", message, m_clock);
}

size_t CHttpGet::onHeader(char* data, size_t size, size_t count, void* self)
{
    auto* client = static_cast<CHttpGet*>(self);
    const size_t length = size * count;
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Each response of a redirect chain starts with its status line; keep only the latest one's.
    if (line.compare(0, 5, "HTTP/") == 0) {
        client->m_headers.clear();
        return length;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return length;
    size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
        ++start;
    size_t end = line.size();
    while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    client->m_headers.emplace_back(line.substr(0, colon), line.substr(start, end - start));
    return length;
}

size_t CHttpGet::onMemoryBody(char* data, size_t size, size_t count, void* self)
{
    auto* client = static_cast<CHttpGet*>(self);
    Transfer& transfer = *client->m_transfer;
    const size_t length = size * count;
    if (!client->withinSize(transfer, length))
        return 0;
    transfer.bodyBytes += length;
    size_t used = 0;
    while (used < length) {
        const size_t take = std::min(kChunkSize - transfer.chunk.size(), length - used);
        transfer.chunk.append(data + used, take);
        used += take;
        if (transfer.chunk.size() == kChunkSize)
            transfer.flushChunk();
    }
    return length;
}

size_t CHttpGet::onFileBody(char* data, size_t size, size_t count, void* self)
{
    auto* client = static_cast<CHttpGet*>(self);
    Transfer& transfer = *client->m_transfer;
    const size_t length = size * count;
    // Curl hands over only the final answer's body, the redirects' bodies are skipped: the first
    // byte is the moment to know whether a document is coming at all.
    const bool first = !transfer.file;
    if (first && !client->successStatus()) {
        transfer.ownFailure = true;
        return 0;
    }
    if (!client->withinSize(transfer, length))
        return 0;
    if (first && !client->openFile(transfer)) {
        transfer.ownFailure = true;
        return 0;
    }
    transfer.bodyBytes += length;
    if (std::fwrite(data, 1, length, transfer.file.get()) != length) {
        client->m_errorText =
            "Write File " + client->m_savedName + ", FAILED: " + std::to_string(errno);
        transfer.ownFailure = true;
        return 0;
    }
    return length;
}

std::string CHttpGet::headerValue(const std::string& name, bool& found) const
{
    for (const auto& [headerName, value] : m_headers) {
        if (strcasecmp(headerName.c_str(), name.c_str()) == 0) {
            found = true;
            return value;
        }
    }
    found = false;
    return {};
}

int CHttpGet::prepare(const std::string& url, const std::string& headers, Transfer& transfer)
{
    CloseHandles();
    m_url.clear();
    m_errorText.clear();
    m_savedName.clear();
    m_headers.clear();

    // Only web addresses are fetched: anything else (file:, ftp:, a bare host name) could read
    // or reach what a print order has no business with.
    // Addresses from the cloud may hold blanks or non-ASCII file names: they are percent-encoded
    // on the way out rather than refused.
    m_urlHandle.reset(curl_url());
    char* scheme = nullptr;
    const unsigned parseFlags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    const bool parsed =
        m_urlHandle &&
        curl_url_set(m_urlHandle.get(), CURLUPART_URL, url.c_str(), parseFlags) == CURLUE_OK &&
        curl_url_get(m_urlHandle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
    const bool web =
        parsed && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
    curl_free(scheme);
    if (!web) {
        m_errorText = kUrlRejected;
        CloseHandles();
        return 0;
    }

    m_url = url;
    m_curl.reset(curl_easy_init());
    if (!m_curl) {
        CloseHandles();
        return 0;
    }

    curl_slist* list = nullptr;
    auto addHeader = [&list](const std::string& line) {
        curl_slist* longer = curl_slist_append(list, line.c_str());
        if (!longer)
            return false;
        list = longer;
        return true;
    };
    // A fresh copy from the origin, never one kept along the way.
    bool listMade = addHeader("Accept: */*") && addHeader("Pragma: no-cache") &&
                    addHeader("Cache-Control: no-cache");
    size_t start = 0;
    while (listMade && start < headers.size()) {
        size_t end = headers.find('\n', start);
        if (end == std::string::npos)
            end = headers.size();
        std::string line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            listMade = addHeader(line);
        start = end + 1;
    }
    m_requestHeaders.reset(list);

    CURL* curl = m_curl.get();
    CURLcode code = listMade ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    auto set = [&code](CURLcode result) {
        if (code == CURLE_OK)
            code = result;
    };
    set(curl_easy_setopt(curl, CURLOPT_CURLU, m_urlHandle.get()));
    set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects));
    set(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)));
    set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_requestHeaders.get()));
    set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
    set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds));
    // An answer that declares more than the limit is refused before its body; one that does not
    // declare its length is counted as it arrives (withinSize).
    set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(m_limits.maxBytes)));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CHttpGet::onHeader));
    set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                         transfer.toFile ? &CHttpGet::onFileBody : &CHttpGet::onMemoryBody));
    set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, this));
    if (!m_extraCaFile.empty()) {
        // The shop's own authority is trusted in addition to the system's, not instead of it.
        std::string extra;
        const char* systemBundle = curl_version_info(CURLVERSION_NOW)->cainfo;
        if (readWholeFile(m_extraCaFile, extra)) {
            if (systemBundle)
                readWholeFile(systemBundle, m_caBundle);
            m_caBundle += "\n" + extra;
            curl_blob blob{m_caBundle.data(), m_caBundle.size(), CURL_BLOB_NOCOPY};
            set(curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob));
        } else {
            // An unreadable file is left to the TLS layer, which then names it in its error.
            set(curl_easy_setopt(curl, CURLOPT_CAINFO, m_extraCaFile.c_str()));
        }
    }
    if (code != CURLE_OK) {
        m_errorText = "HttpOpenRequest " + std::to_string(code);
        CloseHandles();
        return 0;
    }
    m_transfer = &transfer;
    return 1;
}

int CHttpGet::perform()
{
    // curl_easy_perform would hear a stop only through its progress callback, which a silent
    // peer holds back for about a second; the transfer is driven here instead, the stop heard
    // between short waits.
    CHandle<CURLM, curl_multi_cleanup> multi(curl_multi_init());
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    CURLMcode status = curl_multi_add_handle(multi.get(), m_curl.get());
    if (status != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_FAILED_INIT;
    // Elapsed time, as curl measures its own time-outs: setting the calendar clock must neither
    // cut a download short nor let it run on.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(m_limits.maxSeconds);
    int running = 1;
    while (running && status == CURLM_OK) {
        if (m_stop && m_stop->Stopped()) {
            result = kStopped;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_errorText = tooLate(*m_transfer);
            m_transfer->ownFailure = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        status = curl_multi_perform(multi.get(), &running);
        if (status == CURLM_OK && running)
            status = curl_multi_poll(multi.get(), nullptr, 0, kStopPollMs, nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    }
    curl_multi_remove_handle(multi.get(), m_curl.get());
    return result;
}

int CHttpGet::stopped(const std::string& logLine)
{
    // Not a fault of the network or the server: the agent is closing or the caller gave up.
    m_errorText = "Stopped";
    CloseHandles();
    WriteLog(logLine + "|STOPPED");
    return 0;
}

std::string CHttpGet::tooLarge(const Transfer& transfer) const
{
    return std::string(transfer.toFile ? "the document" : "the answer") + " is larger than " +
           std::to_string(m_limits.maxBytes) + " bytes";
}

std::string CHttpGet::tooLate(const Transfer& transfer) const
{
    return std::string(transfer.toFile ? "the document" : "the answer") +
           " did not arrive within " + std::to_string(m_limits.maxSeconds) + " s";
}

int CHttpGet::withinSize(Transfer& transfer, size_t length)
{
    if (length <= static_cast<uint64_t>(m_limits.maxBytes) &&
        transfer.bodyBytes <= static_cast<uint64_t>(m_limits.maxBytes) - length)
        return 1;
    m_errorText = tooLarge(transfer);
    transfer.ownFailure = true;
    return 0;
}

int CHttpGet::successStatus()
{
    long status = 0;
    curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300)
        return 1;
    m_errorText = "the server answered with status " + std::to_string(status);
    return 0;
}

std::string CHttpGet::transferError(int code) const
{
    const auto curlCode = static_cast<CURLcode>(code);
    bool connected = true;
    if (curlCode == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(m_curl.get(), CURLINFO_CONNECT_TIME_T, &connectTime);
        connected = connectTime > 0;
    }
    if (isConnectFailure(curlCode) || !connected)
        return "InternetConnect " + std::to_string(code);
    return "HttpQueryInfo " + std::to_string(code);
}

int CHttpGet::GetToMemory(const std::string& url, const std::string& headers, std::string& body,
                          int& statusCode)
{
    const std::string logLine = "GET|" + url;
    Transfer transfer;
    if (!prepare(url, headers, transfer)) {
        WriteLog(logLine + "|FAILED|" + m_errorText);
        return 0;
    }
    const int code = perform();
    long status = 0;
    curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status > 0)
        statusCode = static_cast<int>(status);
    if (code == kStopped)
        return stopped(logLine);
    if (code != CURLE_OK) {
        // A body cut short is not the answer the caller asked for.
        if (code == CURLE_FILESIZE_EXCEEDED)
            m_errorText = tooLarge(transfer);
        else if (!transfer.ownFailure)
            m_errorText = transfer.bodyBytes > 0 ? "InternetReadFile " + std::to_string(code)
                                                 : transferError(code);
        CloseHandles();
        WriteLog(logLine + "|FAILED|" + m_errorText);
        return 0;
    }
    transfer.flushChunk();
    body += transfer.text;
    CloseHandles();
    return 1;
}

int CHttpGet::openFile(Transfer& transfer)
{
    const std::string& requested = transfer.requestedName;
    auto logMissing = [&]() {
        m_errorText = "HttpQueryInfo " + std::to_string(static_cast<int>(CURLHE_MISSING));
        transfer.logLine += "|" + requested + "|FAILED|" + m_errorText;
        WriteLog(transfer.logLine);
    };

    bool found = false;
    const std::string disposition = headerValue("Content-Disposition", found);
    if (!found)
        logMissing();
    const std::string candidate = FileNameFromDisposition(disposition);
    std::string suffix;
    if (candidate.find('.', 1) != std::string::npos) {
        suffix = "_" + candidate;
    } else {
        const std::string extension = ExtensionFromContentType(headerValue("Content-Type", found));
        if (!found)
            logMissing();
        suffix = extension.empty() ? std::string() : "." + extension;
    }

    // The name comes from texts of the order and of the server: it must fit the file system (a
    // title of a hundred Chinese characters is 300 bytes) and name a file in the folder and
    // nothing else.
    m_savedName = SafeFileName(FitFileName(requested, suffix, nameLimit(m_folder)));
    int error = 0;
    if (m_folder.empty())
        error = ENOENT;
    else if (!IsPlainFileName(m_savedName))
        error = EINVAL;
    if (!error) {
        transfer.filePath = m_folder + "/" + m_savedName;
        const int fd =
            open(transfer.filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = errno;
        } else {
            transfer.file.reset(fdopen(fd, "wb"));
            if (!transfer.file) {
                error = errno;
                close(fd);
            }
        }
    }
    if (error) {
        m_errorText = "Create File " + m_savedName + ", FAILED: " + std::to_string(error);
        return 0;
    }
    return 1;
}

int CHttpGet::GetToFile(const std::string& url, const std::string& requestedName,
                        std::string& filePath)
{
    Transfer transfer;
    transfer.toFile = true;
    transfer.requestedName = requestedName;
    transfer.logLine = "GET|" + url;
    auto fail = [&]() {
        CloseHandles();
        WriteLog(transfer.logLine + "|" + requestedName + "|FAILED|" + m_errorText);
        return 0;
    };

    if (!prepare(url, {}, transfer))
        return fail();
    const int code = perform();
    // An empty body still makes its file, when it is a document's.
    if (code == CURLE_OK && !transfer.file && !(successStatus() && openFile(transfer)))
        return fail();
    if (code != CURLE_OK) {
        const bool cutShort = transfer.file != nullptr;
        if (cutShort) {
            // A document cut short must not be printed as if it were whole.
            transfer.file.reset();
            unlink(transfer.filePath.c_str());
        }
        if (code == kStopped)
            return stopped(transfer.logLine + "|" + requestedName);
        if (code == CURLE_FILESIZE_EXCEEDED)
            m_errorText = tooLarge(transfer);
        else if (!transfer.ownFailure)
            m_errorText =
                cutShort ? "InternetReadFile " + std::to_string(code) : transferError(code);
        return fail();
    }
    FILE* file = transfer.file.release();
    if (std::fclose(file) != 0) {
        m_errorText = "Write File " + m_savedName + ", FAILED: " + std::to_string(errno);
        unlink(transfer.filePath.c_str());
        return fail();
    }
    CloseHandles();
    WriteLog(transfer.logLine + "|" + m_savedName + "|OK");
    filePath = transfer.filePath;
    return 1;
}
