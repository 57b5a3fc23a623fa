// The release services' answers (the code host's release or release list, the mirror's
// resource answer) of any bytes: an update, none, or a failure of the check.
#include <exception>

#include "fuzz_support.h"
#include "module/update/version_check.h"
#include "utils/http_client.h"

namespace {

class AnsweringClient : public kv::HttpClient {
public:
    std::string body;
    kv::HttpResponse send(const kv::HttpRequest& request) override {
        kv::HttpResponse response;
        response.status = 200;
        response.effective_url = request.url;
        if (request.method != "HEAD") response.body = body;
        return response;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kv::fuzz::work_dir();
    if (size == 0) return 0;
    AnsweringClient client;
    client.body = std::string(kv::fuzz::view(data + 1, size - 1));
    kv::UpdateEndpoints endpoints;
    endpoints.github_api_urls = {"http://127.0.0.1:9/latest"};
    endpoints.github_prerelease_urls = {"http://127.0.0.1:9/all"};
    endpoints.mirror_url = "http://127.0.0.1:9/mirror";
    const kv::VersionCheckServices services{client, endpoints, {}};
    try {
        switch (data[0] % 3) {
            case 0:
                (void)kv::check_github(services, false, "v2.7.0", data[0] & 4);
                break;
            case 1:
                (void)kv::check_github(services, true, "v2.7.0", data[0] & 4);
                break;
            default:
                (void)kv::check_mirrorchyan(services, "cdk", data[0] & 4, "v2.7.0");
        }
    } catch (const std::exception&) {
    }
    return 0;
}
