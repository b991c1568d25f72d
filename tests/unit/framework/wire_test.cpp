#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "libvurohelper/channels.h"
#include "libvurohelper/exceptions.h"
#include "libvurohelper/messaging.h"
#include "libvurohelper/responses.h"
#include "libvurohelper/settings.h"
#include "support/what_of.h"
#include "vuro.pb.h"

#include <google/protobuf/text_format.h>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace {

namespace mm = ::brenholt::monitoring_modules;
namespace vh = mm::libvurohelper;
namespace vx = vh::utils::exceptions;
namespace wire = ::brenholt::vuro::wire;
using test_support::what_of;
using vh::messaging::message_type;

// Opens the envelope with the classes that the framework library exports.
template <typename Payload>
Payload decode(const vh::messaging::bytes& data, wire::MessageType type) {
    wire::Envelope envelope;
    EXPECT_TRUE(envelope.ParseFromArray(data.data(), static_cast<int>(data.size())));
    EXPECT_EQ(envelope.type(), type);
    Payload p;
    EXPECT_TRUE(p.ParseFromString(envelope.payload()));
    return p;
}

// Channels 1 to 3 defined as integer, float and counter.
std::shared_ptr<vh::settings::channel_map> three_channels() {
    auto map = std::make_shared<vh::settings::channel_map>(std::unordered_map<int, std::string>{});
    for (const auto& [id, mode] : {std::pair{1, vh::channels::value_mode_integer}, std::pair{2, vh::channels::value_mode_float},
                                   std::pair{3, vh::channels::value_mode_counter}}) {
        vh::channels::dynamic_channel_options o;
        o.id = id;
        o.value_mode = mode;
        map->register_definition(o);
    }
    return map;
}

TEST(wire, results_round_trip) {
    using std::chrono::system_clock;
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::now().time_since_epoch());
    vh::responses::sensor_scan_result r(7, three_channels());
    r.set_response_message(mm::libi18n::i18n_msg("#:k[a]", "text a")).set_error_code(5);
    r.set_response_code(vh::responses::scan_response_codes::warning).set_value(1, 42L).set_value(2, 2.5).set_value(3, -9L);
    // Values must match a defined channel and its mode.
    EXPECT_THROW(r.set_value(1, 1.5), vx::invalid_channel_mode);
    EXPECT_THROW(r.set_value(9, 1L), vx::channel_not_defined);
    const auto m = decode<wire::SensorScanResult>(r.serialize(), wire::SENSOR_SCAN_RESULT);
    wire::SensorScanResult expected;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
        R"(sensor_id: 7 message { key: "#:k[a]" text: "text a" } error_code: 5 response_code: 1
           channels { channel_id: 1 integer: 42 } channels { channel_id: 2 floating: 2.5 }
           channels { channel_id: 3 integer: -9 })",
        &expected));
    expected.set_created_unix_ms(m.created_unix_ms());
    EXPECT_EQ(m.DebugString(), expected.DebugString());
    EXPECT_GE(m.created_unix_ms(), before.count());
}

// The scan result and the envelope are written by hand: byte for byte what protobuf's
// generated code writes, defaults left out, a oneof's zero kept, negatives in ten bytes.
TEST(wire, hand_written_results_equal_protobufs_bytes) {
    auto map = three_channels();
    vh::responses::sensor_scan_result full(-3, map);
    full.set_response_message(mm::libi18n::i18n_msg("#:k[a]", "")).set_error_code(-1);
    full.set_value(1, 0L).set_value(2, 0.0).set_value(2, -0.0).set_value(3, -9L).set_value(1, 1L << 40);
    vh::responses::sensor_scan_result plain(0, map);
    plain.set_response_message(mm::libi18n::i18n_msg("", ""));
    vh::responses::sensor_scan_result failed(12, std::runtime_error("boom"));
    for (const vh::responses::sensor_scan_result* r : {&full, &plain, &failed}) {
        const auto bytes = r->serialize();
        const auto decoded = decode<wire::SensorScanResult>(bytes, wire::SENSOR_SCAN_RESULT);
        wire::Envelope envelope;
        envelope.set_type(wire::SENSOR_SCAN_RESULT);
        envelope.set_payload(decoded.SerializeAsString());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), envelope.SerializeAsString()) << decoded.DebugString();
    }
}

// What end-to-end runs do not show: the defaults and the options no sensor of the module sets apart.
TEST(wire, dynamic_channel_defaults_and_options) {
    vh::channels::dynamic_channel_options o;
    auto d = decode<wire::DynamicChannel>(vh::channels::dynamic_channel(1, o).serialize(), wire::DYNAMIC_CHANNEL);
    EXPECT_TRUE(d.show_chart() && d.show_table() && !d.hide_in_table());
    EXPECT_EQ(d.scale_factor(), 1.0);
    EXPECT_EQ(d.value_mode(), 1);
    o.size_unit = 8;
    o.scale_factor = 0.5;
    o.upper_error_limit = {true, 400.0};
    d = decode<wire::DynamicChannel>(vh::channels::dynamic_channel(33, o).serialize(), wire::DYNAMIC_CHANNEL);
    EXPECT_EQ(d.sensor_id(), 33);
    EXPECT_EQ(d.size_unit(), 8);
    EXPECT_EQ(d.scale_factor(), 0.5);
    EXPECT_TRUE(d.upper_error_limit().is_set());
    EXPECT_EQ(d.upper_error_limit().value(), 400.0);
}

TEST(wire, module_information_and_the_size_limit) {
    const std::string def = R"({"Revision":3,"MetaData":{"z":1,"a":{"Text":"nested"}},"Text":{"en":{"k":"v"}},"Lookups":{}})";
    auto full = decode<wire::ModuleInformation>(vh::messaging::module_information_message(def, true).serialize(),
                                                wire::MODULE_INFORMATION);
    EXPECT_EQ(full.definition(), def);
    EXPECT_TRUE(full.include_texts());
    auto slim = decode<wire::ModuleInformation>(vh::messaging::module_information_message(def, false).serialize(),
                                                wire::MODULE_INFORMATION);
    // Only the top-level Text goes; the order of the other keys stays.
    EXPECT_EQ(slim.definition(), R"({"Revision":3,"MetaData":{"z":1,"a":{"Text":"nested"}},"Lookups":{}})");
    EXPECT_THROW(vh::messaging::module_information_message("{not json", false).serialize(),
                 vx::create_protobuf_from_json_failed);

    const std::size_t max = vh::messaging::max_message_size;
    // Envelope overhead for a payload of this size: type (2) + tag (1) + 4-byte length.
    EXPECT_EQ(vh::messaging::wrap(message_type::check_result, std::string(max - 7, 'x')).size(), max);
    EXPECT_EQ(what_of<vx::message_too_long>([&] { vh::messaging::wrap(message_type::check_result, std::string(max - 6, 'x')); }),
              "The Message with size " + std::to_string(max + 1) + " bytes is larger than the maximum allowed length of " +
                  std::to_string(max) + " bytes.");
}

TEST(sensor_data, plain_and_secure_values_stay_apart_and_garbage_is_refused) {
    wire::SensorData sd;
    sd.set_kind("test_sensor");
    (*sd.mutable_settings())["host"] = "plc.local";
    (*sd.mutable_secure_settings())["credentials.user.password"] = "s3cr3t-Pa55";
    const auto bytes = vh::messaging::wrap(message_type::sensor_data, sd.SerializeAsString());
    vh::settings::sensor_data_wrapper data(bytes.data(), static_cast<unsigned int>(bytes.size()));
    EXPECT_EQ(data.kind(), "test_sensor");
    EXPECT_EQ(data.get("host"), "plc.local");
    EXPECT_EQ(data.get_secure("credentials.user.password").str(), "s3cr3t-Pa55");
    EXPECT_THROW(data.get("credentials.user.password"), vx::setting_not_available);
    EXPECT_THROW(data.get_secure("host"), vx::setting_not_available);
    EXPECT_NE(data.to_json().find("\"credentials.user.password\":\"********\""), std::string::npos);

    const unsigned char garbage[] = {0xff, 0xff, 0xff};
    EXPECT_EQ(what_of<vx::message_deserialization_failed>(
                  [&] { vh::messaging::unwrap(garbage, sizeof garbage, message_type::sensor_data); }),
              "Could not deserialize message type SENSOR_DATA of size 3.");
    // A sound envelope of another type.
    const auto check = vh::responses::check_result(1).serialize();
    EXPECT_THROW(vh::settings::sensor_data_wrapper(check.data(), check.size()), vx::message_deserialization_failed);
    EXPECT_THROW(vh::settings::sensor_data_wrapper(nullptr, 5), vx::message_deserialization_failed);
}

// Key material goes to the log masked like a secure value: the client key by its name,
// and any value that holds a PEM private key block, wherever it stands.
TEST(sensor_data, to_json_masks_key_material) {
    const std::string pem = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIBvTBXBgkq\n-----END ENCRYPTED PRIVATE KEY-----\n";
    const std::string certificate = "-----BEGIN CERTIFICATE-----\nMIIBvTBXBgkq\n-----END CERTIFICATE-----\n";
    const struct {
        bool persistent;
        std::string key, value, logged;
    } cases[] = {
        {false, "credentials.connection_security.client_key", "MIIBvTBXBgkq", "********"},
        {false, "credentials.connection_security.client_key", "", ""},
        {false, "custom.any.text", pem, "********"},
        {false, "custom.any.text", "x -----BEGIN EC PRIVATE KEY-----\nMIIBvTBXBgkq", "********"},
        {true, "stored", pem, "********"},
        {false, "credentials.connection_security.client_certificate", certificate, certificate},
        {false, "credentials.connection_security.client_key_password_hint", "plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        wire::SensorData sd;
        sd.set_kind("test_sensor");
        (*(c.persistent ? sd.mutable_persistent_data() : sd.mutable_settings()))[c.key] = c.value;
        const auto bytes = vh::messaging::wrap(message_type::sensor_data, sd.SerializeAsString());
        const std::string text = vh::settings::sensor_data_wrapper(bytes.data(), bytes.size()).to_json();
        const auto doc = nlohmann::json::parse(text);
        EXPECT_EQ(doc.at(c.persistent ? "persistent_data" : "settings").at(c.key), c.logged);
        if (c.logged != c.value) {
            EXPECT_EQ(text.find("MIIBvTBXBgkq"), std::string::npos) << text;
        }
    }
}

// The settings records cover the common failures; these are the parsers' own edges.
TEST(parsers, limits_and_failure_texts) {
    using vh::settings::kind_float;
    using vh::settings::kind_integer;
    const std::pair<std::function<void()>, std::string> failures[] = {
        {[] { kind_integer::parse_and_validate(" 5", {}); }, "Setting value  5 is invalid. The value is not an integer."},
        {[] { kind_integer::parse_and_validate("1.5", {}); }, "Setting value 1.5 is invalid. The value is not an integer."},
        {[] { kind_integer::parse_and_validate("9223372036854775808", {}); },
         "Setting value 9223372036854775808 is invalid. The value is out of the range of a 64-bit integer."},
        {[] { kind_float::parse_and_validate("nan", {}); }, "Setting value nan is invalid. The value is not a number."},
    };
    for (const auto& [parse, text] : failures) EXPECT_EQ(what_of<vx::exception>(parse), text);
    EXPECT_EQ(kind_integer::parse_and_validate("9223372036854775807", {}), INT64_MAX);
    EXPECT_EQ(kind_integer::parse_and_validate("-3", {true, -3, false, 0}), -3);
    EXPECT_EQ(vh::settings::kind_string::parse_and_validate(std::string(5000, 'n'), {0}).size(), 5000u);
}

}  // namespace
