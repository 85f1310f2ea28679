// The agent's HTTP client: one GET at a time, the body kept as text (the binding check) or saved
// as a file named after the response (document downloads). Each failure and each saved file is
// noted in the daily WEB log of the client's folder; callers see only 1 or 0. Every request is
// bounded in size and in time, and another thread can end it through the client's stop signal.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "print/DownloadLimits.h"
#include "util/CHandle.h"
#include "util/Clock.h"

class StopSignal;

class CHttpGet {
public:
    explicit CHttpGet(const Clock& clock = Clock::System());
    virtual ~CHttpGet();
    CHttpGet(const CHttpGet&) = delete;
    CHttpGet& operator=(const CHttpGet&) = delete;

    // Folder for saved files and for the WEB log, without a trailing "/". A client without a
    // folder logs nothing and saves nothing.
    void SetFolder(const std::string& folder) { m_folder = folder; }
    const std::string& Folder() const { return m_folder; }
    // A PEM file of certificate authorities trusted besides the system's ("Service/Extra CA
    // File"); empty for the system's alone.
    void SetExtraCaFile(const std::string& path) { m_extraCaFile = path; }
    // A request ends, with 0, soon after stop is set, whether it is connecting, waiting for an
    // answer or reading one; while stop stays set no request runs. The WEB log notes it as
    // stopped, not as a failure. Not owned: it must outlive every request; nullptr for none.
    void SetStopSignal(const StopSignal* stop) { m_stop = stop; }
    // The most one request may take: a body larger than limits.maxBytes, or a request still
    // running limits.maxSeconds after it started, ends it with 0 and a WEB log line that names
    // the limit; a file begun is removed. An answer that declares a larger length is refused
    // before its body. Besides these, a request fails when connecting takes a minute, or when it
    // moves less than a byte a second for a minute.
    void SetLimits(const DownloadLimits& limits) { m_limits = limits; }

    // Releases the transfer of the last request, if any.
    void CloseHandles();

    // GET url with headers (lines each ended by "\n") added to the request. 1 when the whole
    // response was read, whatever its status: statusCode holds the status and body has the
    // response appended, each 4,095-byte chunk only up to its first NUL byte. 0 otherwise; the
    // reason is logged.
    int GetToMemory(const std::string& url, const std::string& headers, std::string& body,
                    int& statusCode);

    // GET url (redirects followed) and save the body in the folder as requestedName completed
    // from Content-Disposition or Content-Type. 1 when saved, with filePath set to the saved
    // file's full path; 0 otherwise, filePath unchanged and no file left behind. Only a final
    // status of 2xx is a document: an error page fails the download, and the log line gives its
    // status. A name longer than the folder's file system takes (NAME_MAX, 255 bytes, or less)
    // is cut (FitFileName); characters some file system forbids are replaced (SafeFileName); a
    // name that is then empty, "." or ".." is never created.
    int GetToFile(const std::string& url, const std::string& requestedName, std::string& filePath);

    // The ASCII letters, digits and dots after the first "filename=", in order; empty without it.
    static std::string FileNameFromDisposition(const std::string& value);
    // The subtype after the first "/", parameters included, with a few image and markup
    // subtypes mapped to their usual extension; empty without a "/".
    static std::string ExtensionFromContentType(const std::string& value);
    // name with every character some file system forbids in a name (path separators, ": ? * \" <
    // > |", control characters) replaced by "_": titles are the shop's texts, the name is ours.
    static std::string SafeFileName(const std::string& name);
    // requestedName followed by suffix (the part the response's headers gave), cut to at most
    // maxBytes bytes. The requested name reads "<head>_<middle>_<tail>", the print task's
    // "<sequence>_<title>_<order id>"; the suffix "<stem><extension>", the extension from its last
    // "." when that is at most 32 bytes. The middle and the stem give way first, together, the
    // longer of them before the shorter; then the extension, the tail and the head in turn. Each
    // loses bytes from its centre, so both its ends stay as long as room allows (the start of an
    // order id with a "_" of its own is the end of the middle), and only whole UTF-8 characters are
    // dropped.
    static std::string FitFileName(const std::string& requestedName, const std::string& suffix,
                                   size_t maxBytes);
    // 1 when name can be created as a file in a folder on Linux and Windows alike, 0 otherwise.
    static int IsPlainFileName(const std::string& name);

    // Appends "HH:MM:SS|message" (CR and LF removed) as one line to the WEB log of today.
    void WriteLog(const std::string& message);
    // The WEB log file of the current local day; empty without a folder.
    std::string LogPath() const;

    // Of the last request.
    const std::string& ErrorText() const { return m_errorText; }
    const std::string& SavedName() const { return m_savedName; }

private:
    struct Transfer;

    // Resets the fields, checks the URL and sets up the transfer. 1 when ready; 0 with the
    // error text set (and the handles closed).
    int prepare(const std::string& url, const std::string& headers, Transfer& transfer);
    // Runs the transfer; the curl result, CURLE_ABORTED_BY_CALLBACK when the stop ended it. A
    // transfer past its time limit ends as our own failure, the error text set.
    int perform();
    // Logs logLine as stopped and releases the transfer; 0.
    int stopped(const std::string& logLine);
    // The error text of a failed transfer that delivered no body byte.
    std::string transferError(int code) const;
    // The error texts of the two limits, for a document or for a text answer.
    std::string tooLarge(const Transfer& transfer) const;
    std::string tooLate(const Transfer& transfer) const;
    // 1 when the body so far and length more bytes stay within the size limit; 0 with the error
    // text set, as our own failure.
    int withinSize(Transfer& transfer, size_t length);
    // 1 when the final answer is a success (2xx); 0 with the error text set.
    int successStatus();
    // Names the file from the response's headers and creates it; 0 with the error text set.
    int openFile(Transfer& transfer);
    std::string headerValue(const std::string& name, bool& found) const;

    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onMemoryBody(char* data, size_t size, size_t count, void* self);
    static size_t onFileBody(char* data, size_t size, size_t count, void* self);

    const Clock& m_clock;
    std::string m_folder;
    std::string m_extraCaFile;
    const StopSignal* m_stop = nullptr;
    DownloadLimits m_limits;

    std::string m_url;
    std::string m_errorText;
    std::string m_savedName;
    // Headers of the latest response of the transfer (redirects replace them).
    std::vector<std::pair<std::string, std::string>> m_headers;

    CHandle<CURL, curl_easy_cleanup> m_curl;
    CHandle<CURLU, curl_url_cleanup> m_urlHandle;
    CHandle<curl_slist, curl_slist_free_all> m_requestHeaders;
    std::string m_caBundle;  // must outlive the transfer that uses it
    Transfer* m_transfer = nullptr;
};
