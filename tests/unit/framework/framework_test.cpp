// The framework library: wire messages, sensor data, the service container and log files. Wire bytes are decoded with the protobuf classes that libVuroHelper.so exports,
// never with a second copy of the schema.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <google/protobuf/text_format.h>
#include <nlohmann/json.hpp>

#include "libvurohelper/channels.h"
#include "libvurohelper/exceptions.h"
#include "libvurohelper/logging.h"
#include "libvurohelper/messaging.h"
#include "libvurohelper/responses.h"
#include "libvurohelper/settings.h"
#include "module/framework/service_container.h"
#include "support/what_of.h"
#include "vuro.pb.h"

namespace {

namespace vh = ::brenholt::monitoring_modules::libvurohelper;
namespace vx = vh::utils::exceptions;
namespace wire = ::brenholt::vuro::wire;
namespace lg = ::brenholt::monitoring_modules::liblog;
namespace fs = std::filesystem;
using i18n_msg = ::brenholt::monitoring_modules::libi18n::i18n_msg;
using test_support::what_of;
using vh::messaging::message_type;

// Opens the envelope with the classes that the framework library exports.
template <typename Payload>
Payload decode(const vh::messaging::bytes& data, wire::MessageType type) {
    wire::Envelope envelope;
    Payload p;
    EXPECT_TRUE(envelope.ParseFromArray(data.data(), static_cast<int>(data.size())) && envelope.type() == type &&
                p.ParseFromString(envelope.payload()));
    return p;
}

// The scan result and the envelope are written by hand: their fields must be what was
// set, and their bytes what protobuf's generated code writes (defaults left out, a
// oneof's zero kept, negatives in ten bytes).
TEST(wire, scan_results_hold_what_was_set_in_protobufs_bytes) {
    auto map = std::make_shared<vh::settings::channel_map>(std::unordered_map<int, std::string>{});
    for (const auto& [id, mode] : {std::pair{1, vh::channels::value_mode_integer}, std::pair{2, vh::channels::value_mode_float},
                                   std::pair{3, vh::channels::value_mode_counter}})
        map->register_definition([id = id, mode = mode] { vh::channels::dynamic_channel_options o; o.id = id; o.value_mode = mode; return o; }());
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    vh::responses::sensor_scan_result full(7, map), zeros(-3, map), plain(0, map);
    full.set_response_message(i18n_msg("#:k[a]", "text a")).set_error_code(5);
    full.set_response_code(vh::responses::scan_response_codes::warning).set_value(1, 42L).set_value(2, 2.5).set_value(3, -9L);
    // Values must match a defined channel and its mode.
    EXPECT_THROW(full.set_value(1, 1.5), vx::invalid_channel_mode);
    EXPECT_THROW(full.set_value(9, 1L), vx::channel_not_defined);
    zeros.set_response_message(i18n_msg("#:k[a]", "")).set_error_code(-1);
    zeros.set_value(1, 0L).set_value(2, 0.0).set_value(2, -0.0).set_value(3, -9L).set_value(1, 1L << 40);
    plain.set_response_message(i18n_msg("", ""));
    const vh::responses::sensor_scan_result failed(12, std::runtime_error("boom"));
    const std::pair<const vh::responses::sensor_scan_result*, const char*> cases[] = {
        {&full, R"(sensor_id: 7 message { key: "#:k[a]" text: "text a" } error_code: 5 response_code: 1
                   channels { channel_id: 1 integer: 42 } channels { channel_id: 2 floating: 2.5 }
                   channels { channel_id: 3 integer: -9 })"},
        {&zeros, R"(sensor_id: -3 message { key: "#:k[a]" } error_code: -1 channels { channel_id: 1 integer: 0 }
                    channels { channel_id: 2 floating: 0 } channels { channel_id: 2 floating: -0 }
                    channels { channel_id: 3 integer: -9 } channels { channel_id: 1 integer: 1099511627776 })"},
        {&plain, ""},
        {&failed, R"(sensor_id: 12 message { key: "boom" text: "boom" })"}};
    for (const auto& [result, text] : cases) {
        const auto bytes = result->serialize();
        const auto decoded = decode<wire::SensorScanResult>(bytes, wire::SENSOR_SCAN_RESULT);
        wire::SensorScanResult expected;
        ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &expected));
        expected.set_created_unix_ms(decoded.created_unix_ms());
        EXPECT_EQ(decoded.DebugString(), expected.DebugString());
        EXPECT_GE(decoded.created_unix_ms(), before.count());
        wire::Envelope envelope;
        envelope.set_type(wire::SENSOR_SCAN_RESULT);
        envelope.set_payload(decoded.SerializeAsString());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), envelope.SerializeAsString()) << decoded.DebugString();
    }
}

// What end-to-end runs do not show: the keys kept without texts, and the size limit.
TEST(wire, module_information_and_the_size_limit) {
    // Only the top-level Text goes; the order of the other keys stays.
    const auto info = decode<wire::ModuleInformation>(
        vh::messaging::module_information_message(R"({"Revision":3,"MetaData":{"z":1,"a":{"Text":"nested"}},"Text":{"en":{}},"Lookups":{}})",
                                                  false).serialize(), wire::MODULE_INFORMATION);
    EXPECT_EQ(info.definition(), R"({"Revision":3,"MetaData":{"z":1,"a":{"Text":"nested"}},"Lookups":{}})");
    EXPECT_THROW(vh::messaging::module_information_message("{not json", false).serialize(), vx::create_protobuf_from_json_failed);
    const std::size_t max = vh::messaging::max_message_size;
    // Envelope overhead for a payload of this size: type (2) + tag (1) + 4-byte length.
    EXPECT_EQ(vh::messaging::wrap(message_type::check_result, std::string(max - 7, 'x')).size(), max);
    EXPECT_EQ(what_of<vx::message_too_long>([&] { vh::messaging::wrap(message_type::check_result, std::string(max - 6, 'x')); }),
              "The Message with size " + std::to_string(max + 1) + " bytes is larger than the maximum allowed length of " +
                  std::to_string(max) + " bytes.");
}

// Plain and secure values stay apart, and secrets go to the log masked: secure values,
// the client key by its name, and any value that holds a PEM private key block.
TEST(sensor_data, secrets_are_kept_apart_and_masked_in_the_log_and_garbage_is_refused) {
    const std::string pem = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIBvTBXBgkq\n-----END ENCRYPTED PRIVATE KEY-----\n";
    const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIBvTBXBgkq\n-----END CERTIFICATE-----\n";
    const struct { const char* part; std::string key, value, logged; } cases[] = {
        {"secure_settings", "credentials.user.password", "MIIBvTBXBgkq", "********"},
        {"settings", "credentials.connection_security.client_key", "MIIBvTBXBgkq", "********"},
        {"settings", "credentials.connection_security.client_key", "", ""},
        {"settings", "custom.any.text", pem, "********"},
        {"settings", "custom.any.text", "x -----BEGIN EC PRIVATE KEY-----\nMIIBvTBXBgkq", "********"},
        {"persistent_data", "stored", pem, "********"},
        {"settings", "credentials.connection_security.client_certificate", certificate, certificate},
        {"settings", "credentials.connection_security.client_key_password_hint", "plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        wire::SensorData sd;
        sd.set_kind("test_sensor");
        const std::string part = c.part;
        (*(part == "settings" ? sd.mutable_settings() : part == "secure_settings" ? sd.mutable_secure_settings()
                                                                                  : sd.mutable_persistent_data()))[c.key] = c.value;
        const auto bytes = vh::messaging::wrap(message_type::sensor_data, sd.SerializeAsString());
        const vh::settings::sensor_data_wrapper data(bytes.data(), static_cast<unsigned int>(bytes.size()));
        EXPECT_EQ(data.kind(), "test_sensor");
        if (part != "persistent_data") {
            EXPECT_EQ(part == "settings" ? data.get(c.key) : std::string(data.get_secure(c.key).str()), c.value);
            EXPECT_THROW(part == "settings" ? data.get_secure(c.key).str() : data.get(c.key), vx::setting_not_available);
        }
        const std::string text = data.to_json();
        EXPECT_EQ(nlohmann::json::parse(text).at(part).at(c.key), c.logged);
        EXPECT_TRUE(c.logged == c.value || text.find("MIIBvTBXBgkq") == std::string::npos) << text;
    }
    const unsigned char garbage[] = {0xff, 0xff, 0xff};
    EXPECT_EQ(what_of<vx::message_deserialization_failed>([&] { vh::messaging::unwrap(garbage, 3, message_type::sensor_data); }),
              "Could not deserialize message type SENSOR_DATA of size 3.");
    // A sound envelope of another type.
    const auto check = vh::responses::check_result(1).serialize();
    EXPECT_THROW(vh::settings::sensor_data_wrapper(check.data(), check.size()), vx::message_deserialization_failed);
    EXPECT_THROW(vh::settings::sensor_data_wrapper(nullptr, 5), vx::message_deserialization_failed);
}

// Clients are kept under their settings, password included: a missing one is named by the
// key's type, never its value.
TEST(service_container, a_missing_keyed_instance_names_the_types_only) {
    EXPECT_EQ(what_of<vx::instance_not_available_key>([] { vh::module::service_container().instances().get<int>(std::string("pa55")); }),
              std::string("The instance store can't find an instance with type ") + typeid(int).name() + " and key " +
                  typeid(std::string).name() + ".");
}

class file_log_test : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(dir_); fs::create_directories(dir_); setenv("VURO_LOG_DIR", dir_.c_str(), 1); }
    void TearDown() override { unsetenv("VURO_LOG_DIR"); fs::remove_all(dir_); }
    // The texts after each line's time stamp, which every line must start with.
    std::vector<std::string> texts(const std::string& file, bool flush = true) const {
        if (flush) vh::logging::flush_file_logs();
        static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
        std::vector<std::string> out;
        std::ifstream in(dir_ / file);
        for (std::string line; std::getline(in, line); out.push_back(line.substr(24)))
            EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
        return out;
    }
    const fs::path dir_ = fs::temp_directory_path() / ("file-log-test-" + std::to_string(::getpid()));
};
using vh::logging::file_log;

// Each check writes through a runtime log object of its own, beside the module's: the
// file shows the lines in the order they were written, not grouped by object, and every
// line whole while threads write at once. Files hold text: a C string's terminator
// carried along goes, other control characters are escaped.
TEST_F(file_log_test, lines_keep_their_order_across_log_objects_and_threads_and_hold_text_only) {
    {
        unsetenv("VURO_LOG_DIR");
        file_log("quiet.log").write(lg::error, "lost");
        EXPECT_TRUE(fs::is_empty(dir_)) << "without a directory nothing is written";
        setenv("VURO_LOG_DIR", dir_.c_str(), 1);
    }
    file_log module_log("runtime.log");
    EXPECT_FALSE(fs::exists(dir_ / "runtime.log")) << "the file comes with the first line";
    module_log.write(lg::debug, "begin");
    {
        file_log check_log("runtime.log");
        check_log.write(lg::debug, "check");
        module_log.write(lg::debug, std::string("with a zero\0", 12));
        check_log.write(lg::emergency, "failed");
    }
    module_log.write(static_cast<lg::severity>(9), std::string("odd\a\r\0x\ttab", 11));
    EXPECT_EQ(texts("runtime.log"), (std::vector<std::string>{"DEBUG begin", "DEBUG check", "DEBUG with a zero",
                                                              "EMERGENCY failed", "9 odd\\x07\\x0d\\x00x\ttab"}));
    // Nobody has to flush: trace lines reach the file by themselves, soon after.
    module_log.write(lg::debug, "on its own");
    for (int i = 0; i < 400 && texts("runtime.log", false).size() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(texts("runtime.log", false).back(), "DEBUG on its own");

    file_log a("shared.log"), b("shared.log");
    const std::string payload(300, 'x');
    std::vector<std::thread> writers;
    for (file_log* log : {&a, &b, &a, &b})
        writers.emplace_back([log, &payload] { for (int i = 0; i < 400; ++i) log->write(lg::info, payload); });
    for (auto& t : writers) t.join();
    EXPECT_EQ(texts("shared.log"), std::vector<std::string>(1600, "INFO " + payload));
}

// Logs keep their file open, but thousands of sensor logs must not use up the
// descriptors of the process: past a bound, lines still arrive, each opening the file.
TEST_F(file_log_test, many_logs_keep_a_bounded_number_of_files_open) {
    auto open_descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}); };
    const auto before = open_descriptors();
    std::vector<std::unique_ptr<file_log>> logs;
    for (int i = 0; i < 200; ++i) {
        logs.push_back(std::make_unique<file_log>("sensor_" + std::to_string(i) + ".log"));
        logs.back()->write(lg::debug, "line " + std::to_string(i));
    }
    vh::logging::flush_file_logs();
    EXPECT_LE(open_descriptors() - before, 100);
    for (int i : {0, 199}) {
        logs[static_cast<std::size_t>(i)]->write(lg::debug, "again");
        EXPECT_EQ(texts("sensor_" + std::to_string(i) + ".log"), (std::vector<std::string>{"DEBUG line " + std::to_string(i), "DEBUG again"}));
    }
    logs.clear();
    EXPECT_EQ(open_descriptors(), before);
}

// What a crash keeps: the lines of the calls before it, and every warning or failure
// with the trace that led to it. Only the trace after the last of those goes with it.
TEST_F(file_log_test, a_crash_keeps_finished_calls_and_every_warning_with_its_trace) {
    EXPECT_EXIT(
        {
            file_log log("crash.log");
            log.write(lg::debug, "call one");
            vh::logging::flush_file_logs();
            log.write(lg::debug, "trace of call two");
            log.write(lg::warning, "warning of call two");
            log.write(lg::debug, "lost with the crash");
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // The last trace line is gone unless the flusher came first.
    auto lines = texts("crash.log", false);
    lines.resize(3);
    EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG call one", "DEBUG trace of call two", "WARNING warning of call two"}));
}

}  // namespace
