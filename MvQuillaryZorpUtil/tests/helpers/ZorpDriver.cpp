// Runs ZorpUtil calls, one a line of standard input, fields separated by "|":
//   InitML|1   AddFeature|Product|Feature|3   DownloadError|url|message|2147942405
// and prints one line a call: "true", "false", a returned text, or "-".
#include "ZorpUtil.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> split(const std::string& line) {
    std::vector<std::wstring> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '|')) fields.emplace_back(field.begin(), field.end());
    return fields;
}

const char* yes(bool b) { return b ? "true" : "false"; }

std::string run(const std::vector<std::wstring>& f) {
    auto s = [&](size_t i) { return i < f.size() ? f[i].c_str() : L""; };
    auto n = [&](size_t i) { return i < f.size() ? std::wcstoll(f[i].c_str(), nullptr, 10) : 0LL; };
    const std::wstring& call = f[0];
    if (call == L"InitML") return yes(ZorpUtil::InitML(n(1) != 0));
    if (call == L"ShutdownML") return yes(ZorpUtil::ShutdownML());
    if (call == L"OnCrash") return ZorpUtil::OnCrash(), "-";
    if (call == L"GetTallyxUserId") {
        const std::wstring id = ZorpUtil::GetTallyxUserId();
        return std::string(id.begin(), id.end());
    }
    if (call == L"wpSetupPhase") return ZorpUtil::wpSetupPhase(ZorpUtil::eSetupPhase(n(1)), n(2) != 0), "-";
    if (call == L"wpDownloadSP") return ZorpUtil::wpDownloadSP(), "-";
    if (call == L"wpWarning") return ZorpUtil::wpWarning(s(1)), "-";
    if (call == L"DownloadBegin") return ZorpUtil::DownloadBegin(s(1)), "-";
    if (call == L"DownloadPause") return ZorpUtil::DownloadPause(s(1)), "-";
    if (call == L"DownloadResume") return ZorpUtil::DownloadResume(s(1)), "-";
    if (call == L"DownloadEnd") return ZorpUtil::DownloadEnd(s(1)), "-";
    if (call == L"DownloadCancel") return ZorpUtil::DownloadCancel(s(1)), "-";
    if (call == L"DownloadError") return ZorpUtil::DownloadError(s(1), s(2), uint32_t(n(3))), "-";
    if (call == L"DownloadFailEvent") return ZorpUtil::DownloadFailEvent(s(1), s(2), uint32_t(n(3))), "-";
    if (call == L"InstallBegin") return ZorpUtil::InstallBegin(s(1)), "-";
    if (call == L"InstallEnd") return ZorpUtil::InstallEnd(s(1)), "-";
    if (call == L"InstallCancel") return ZorpUtil::InstallCancel(s(1)), "-";
    if (call == L"InstallError") return ZorpUtil::InstallError(s(1), s(2)), "-";
    if (call == L"AddAttributeToSetup") return yes(ZorpUtil::AddAttributeToSetup(s(1), s(2)));
    if (call == L"AddAttributeToSetupInt") return yes(ZorpUtil::AddAttributeToSetup(s(1), int32_t(n(2))));
    if (call == L"AddConfiguredProperty") return yes(ZorpUtil::AddConfiguredProperty(s(1), s(2), s(3)));
    if (call == L"AddContent") return yes(ZorpUtil::AddContent(s(1), s(2), s(3)));
    if (call == L"AddCustom") return yes(ZorpUtil::AddCustom(s(1), s(2), s(3)));
    if (call == L"AddFeature") return yes(ZorpUtil::AddFeature(s(1), s(2), int32_t(n(3))));
    if (call == L"AddLang") return yes(ZorpUtil::AddLang(s(1), s(2), int32_t(n(3))));
    if (call == L"AddNRData") return yes(ZorpUtil::AddNRData(s(1), s(2), s(3)));
    if (call == L"AddNRDataInt") return yes(ZorpUtil::AddNRData(s(1), s(2), int32_t(n(3))));
    return "unknown";
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::cout << run(split(line)) << "\n";
    }
    return 0;
}
