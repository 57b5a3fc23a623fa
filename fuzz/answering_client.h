#pragma once

// A transport that answers every request with the same status and body, for the targets that fuzz
// what services answer.
#include <string>

#include "utils/http_client.h"

namespace kv::fuzz {

class AnsweringClient : public HttpClient {
public:
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    HttpResponse send(const HttpRequest& request) override {
        HttpResponse response;
        response.status = status;
        response.effective_url = request.url;
        response.headers.emplace_back("Content-Type", content_type);
        if (request.method != "HEAD") response.body = body;
        return response;
    }
};

}  // namespace kv::fuzz
