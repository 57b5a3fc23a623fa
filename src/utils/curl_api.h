#pragma once

// libcurl's functions, opened at the first transfer (see utils/shared_library.h).

#include <curl/curl.h>

#include "utils/shared_library.h"

#define KV_CURL_FUNCTIONS(X)                                                                          \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_perform) \
    X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_slist_append) X(curl_slist_free_all)             \
    X(curl_mime_init) X(curl_mime_addpart) X(curl_mime_name) X(curl_mime_data) X(curl_mime_filename)   \
    X(curl_mime_type) X(curl_mime_free)

namespace kv {

struct CurlApi {
    KV_CURL_FUNCTIONS(KV_LIBRARY_FUNCTION)
};

// Throws std::runtime_error ("HTTP client unavailable: ...") when libcurl cannot be used.
const CurlApi& curl_api();

}  // namespace kv
