// What chromedriver answers, of any bytes: each command (first byte picks it, second the HTTP
// status) gives its value or raises, never crashes.
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "answering_client.h"
#include "fuzz_support.h"
#include "utils/webdriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)kv::fuzz::work_dir();
    if (size < 2) return 0;
    kv::fuzz::AnsweringClient http;
    http.status = data[1] % 2 ? 200 : 400 + data[1] % 200;
    http.body = std::string(kv::fuzz::view(data + 2, size - 2));
    try {
        if (data[0] % 16 == 15) {
            (void)kv::WebDriver::create("http://127.0.0.1:9", kv::ChromeOptions{}, http, 1);
            return 0;
        }
        kv::WebDriver driver("http://127.0.0.1:9", "s1", http);
        switch (data[0] % 16) {
            case 0: (void)driver.current_url(); break;
            case 1: (void)driver.page_source(); break;
            case 2: (void)driver.execute_script("return 1;"); break;
            case 3: (void)driver.find_elements("div"); break;
            case 4: (void)driver.find_element("#a"); break;
            case 5: (void)driver.find_elements_in("e1", "span"); break;
            case 6: (void)driver.text("e1"); break;
            case 7: (void)driver.attribute("e1", "href"); break;
            case 8: (void)driver.displayed("e1"); break;
            case 9: (void)driver.element_screenshot_png("e1"); break;
            case 10: (void)driver.get_cookies(); break;
            case 11: (void)driver.screenshot_png(); break;
            case 12: (void)driver.execute_cdp_cmd("Runtime.evaluate", {{"expression", "1"}}); break;
            case 13: (void)driver.capture_screenshot({{"format", "png"}}); break;
            default: driver.click("e1"); break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
