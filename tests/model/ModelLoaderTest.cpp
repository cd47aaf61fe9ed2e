// Model files as the loader meets them: damaged ones are refused with a message that names the
// problem and leave the stage passing audio through; harmless variations load as usual.
#include "ModelTestSupport.h"

#include "model/ModelLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace model_test;
using ::testing::HasSubstr;

namespace
{
    using json = nlohmann::json;

    // Runs the input through the process overload that takes no conditioning value and returns an
    // output buffer of the same length. The tests below compare these outputs bit for bit.
    std::vector<float> runPlain (RT_LSTM& lstm, const std::vector<float>& input)
    {
        std::vector<float> out (input.size());
        lstm.process (input.data(), out.data(), int (input.size()));
        return out;
    }
}

// Each damaged text is loaded on top of a working two-input model. The load must throw a
// runtime_error whose text contains the expected message. Afterwards both process overloads must
// hand the test signal back unchanged, and input_size must be back to 1.
TEST (ModelLoader, DamagedFilesAreRefusedAndLeaveThePassThroughState)
{
    const auto valid = readJson (fixture ("plain.json"));
    // The valid file as text, for the cases that damage the characters themselves rather than the
    // parsed tree: truncation, trailing text and a leading comment.
    const auto validText = valid.dump();

    struct Case
    {
        const char* what;
        std::function<std::string()> text;
        const char* message;
    };

    // Returns a generator that edits a fresh copy of the valid tree, so each case damages exactly
    // one thing. The generator captures valid by reference, which holds because cases lives in the
    // same scope.
    const auto edited = [&valid] (std::function<void (json&)> edit)
    {
        return [&valid, edit]
        {
            auto j = valid;
            edit (j);
            return j.dump();
        };
    };
    // A reference to the string literal, used as the object key in the edits that reach into the
    // weights.
    auto& sdKey = "state_dict";

    // Messages are matched as substrings, so a case may pin only the start of a longer message.
    // One example is "row 3 value 4". Another: 4294967297 is 2^32 + 1, past any 32-bit int.
    // Likewise 1.0e39 is past the largest float, about 3.4e38. The last case keeps each bias a
    // finite float, but 3.0e38 + 3.0e38 = 6.0e38 overflows, and the message names that sum by its
    // index, 9.
    const Case cases[] = {
        { "empty block", [] { return std::string(); }, "not valid JSON" },
        { "cut off halfway", [&] { return validText.substr (0, validText.size() / 2); }, "not valid JSON" },
        { "text after the object", [&] { return validText + " {}"; }, "not valid JSON" },
        { "comment", [&] { return "// tube\n" + validText; }, "not valid JSON" },
        { "top level array", [] { return std::string ("[1, 2]"); }, "expected a JSON object" },
        { "no model_data", edited ([] (json& j) { j.erase ("model_data"); }), "key 'model_data' not found" },
        { "model_data not an object", edited ([] (json& j) { j["model_data"] = 1; }), "model_data: expected an object" },
        { "no input_size", edited ([] (json& j) { j["model_data"].erase ("input_size"); }), "key 'input_size' not found" },
        { "input_size a string", edited ([] (json& j) { j["model_data"]["input_size"] = "1"; }), "type must be number, but is string" },
        { "input_size null", edited ([] (json& j) { j["model_data"]["input_size"] = nullptr; }), "type must be number, but is null" },
        { "input_size beyond int", edited ([] (json& j) { j["model_data"]["input_size"] = 4294967297LL; }), "input_size: 4294967297 is out of range" },
        { "no state_dict", edited ([] (json& j) { j.erase ("state_dict"); }), "key 'state_dict' not found" },
        { "no recurrent weights", edited ([&] (json& j) { j[sdKey].erase ("rec.weight_hh_l0"); }), "key 'rec.weight_hh_l0' not found" },
        { "no dense bias", edited ([&] (json& j) { j[sdKey].erase ("lin.bias"); }), "key 'lin.bias' not found" },
        { "159 recurrent rows", edited ([&] (json& j) { j[sdKey]["rec.weight_hh_l0"].erase (159); }),
          "state_dict/rec.weight_hh_l0: expected 160 rows of 40 numbers" },
        { "161 recurrent rows", edited ([&] (json& j) { j[sdKey]["rec.weight_hh_l0"].push_back (j[sdKey]["rec.weight_hh_l0"][0]); }),
          "state_dict/rec.weight_hh_l0: expected 160 rows of 40 numbers" },
        { "short recurrent row", edited ([&] (json& j) { j[sdKey]["rec.weight_hh_l0"][77].erase (39); }),
          "state_dict/rec.weight_hh_l0: expected 160 rows of 40 numbers (row 77 has 39 values)" },
        { "string among weights", edited ([&] (json& j) { j[sdKey]["rec.weight_hh_l0"][3][4] = "0.5"; }),
          "state_dict/rec.weight_hh_l0: expected 160 rows of 40 numbers (row 3 value 4" },
        { "boolean weight", edited ([&] (json& j) { j[sdKey]["rec.weight_ih_l0"][0][0] = true; }),
          "state_dict/rec.weight_ih_l0: expected 160 rows of 1 number" },
        { "input weights for two inputs", edited ([&] (json& j) { for (auto& row : j[sdKey]["rec.weight_ih_l0"]) row.push_back (0.1); }),
          "state_dict/rec.weight_ih_l0: expected 160 rows of 1 number" },
        { "two inputs declared, one given", edited ([] (json& j) { j["model_data"]["input_size"] = 2; }),
          "state_dict/rec.weight_ih_l0: expected 160 rows of 2 numbers" },
        { "flat input weights", edited ([&] (json& j) { j[sdKey]["rec.weight_ih_l0"] = json (std::vector<float> (160, 0.1f)); }),
          "state_dict/rec.weight_ih_l0: expected 160 rows of 1 number (row 0 is number)" },
        { "long bias", edited ([&] (json& j) { j[sdKey]["rec.bias_ih_l0"].push_back (0.0); }), "state_dict/rec.bias_ih_l0: expected 160 numbers" },
        { "null in bias", edited ([&] (json& j) { j[sdKey]["rec.bias_hh_l0"][10] = nullptr; }), "state_dict/rec.bias_hh_l0: expected 160 numbers" },
        { "bias an object", edited ([&] (json& j) { j[sdKey]["rec.bias_hh_l0"] = json::object(); }), "state_dict/rec.bias_hh_l0: expected 160 numbers (found object)" },
        { "dense weights not nested", edited ([&] (json& j) { j[sdKey]["lin.weight"] = j[sdKey]["lin.weight"][0]; }),
          "state_dict/lin.weight: expected 1 row of 40 numbers" },
        { "two dense rows", edited ([&] (json& j) { j[sdKey]["lin.weight"].push_back (j[sdKey]["lin.weight"][0]); }),
          "state_dict/lin.weight: expected 1 row of 40 numbers" },
        { "empty dense bias", edited ([&] (json& j) { j[sdKey]["lin.bias"] = json::array(); }), "state_dict/lin.bias: expected 1 number" },
        { "weight beyond float range", edited ([&] (json& j) { j[sdKey]["lin.weight"][0][5] = 1.0e39; }),
          "state_dict/lin.weight: expected 1 row of 40 numbers (row 0 value 5 is not a finite float)" },
        { "level not a number", edited ([] (json& j) { j["model_data"]["level_db"] = "3.9"; }), "model_data/level_db: expected a level in dB" },
        { "level beyond reason", edited ([] (json& j) { j["model_data"]["level_db"] = 1.0e6; }), "model_data/level_db: expected a level in dB" },
        { "training rate zero", edited ([] (json& j) { j["model_data"]["sample_rate"] = 0; }), "model_data/sample_rate: expected a rate" },
        { "training rate null", edited ([] (json& j) { j["model_data"]["sample_rate"] = nullptr; }), "model_data/sample_rate: expected a rate" },
        { "biases that overflow when summed", edited ([&] (json& j) { j[sdKey]["rec.bias_ih_l0"][9] = 3.0e38; j[sdKey]["rec.bias_hh_l0"][9] = 3.0e38; }),
          "sum 9 is out of float range" },
    };

    // The same signal serves every case, so a failing case differs only in the file.
    const auto input = testSignal (200);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh instance per case keeps a failure in one case from carrying state into the next.
        auto lstm = std::make_unique<RT_LSTM>();
        // Starting from a loaded two-input model means the refusal must drop that model, not
        // merely leave the default state untouched.
        lstm->load_json (readBlock (fixture ("conditioned.json"))); // a working model to lose
        ASSERT_EQ (lstm->input_size, 2);

        try
        {
            lstm->load_json (blockOf (c.text()));
            // Reached only if load_json returned normally, which counts as a failure because every
            // text here is damaged.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& e)
        {
            // HasSubstr leaves the loader free to add detail after the part that names the
            // problem.
            EXPECT_THAT (e.what(), HasSubstr (c.message));
        }

        // A refused load falls back to one input, whatever the previous model declared.
        EXPECT_EQ (lstm->input_size, 1);
        EXPECT_EQ (runPlain (*lstm, input), input);
        std::vector<float> out (input.size());
        // The conditioned overload must pass audio through too, here with a conditioning value of
        // 0.5.
        lstm->process (input.data(), 0.5f, out.data(), int (out.size()));
        EXPECT_EQ (out, input);
    }
}

// Each variation is applied to a copy of the valid tree and must give output identical to the
// untouched file.
TEST (ModelLoader, HarmlessVariationsLoadTheSameNetwork)
{
    const auto valid = readJson (fixture ("plain.json"));
    const auto input = testSignal (500);

    RT_LSTM baseline;
    load (baseline, valid);
    const auto expected = runPlain (baseline, input);
    // Guards the comparison below: if the network left the signal unchanged, matching the baseline
    // would prove nothing.
    ASSERT_NE (expected, input);

    const std::pair<const char*, std::function<void (json&)>> variations[] = {
        { "no skip", [] (json& j) { j["model_data"].erase ("skip"); } },
        { "skip 0 (the residual is always added)", [] (json& j) { j["model_data"]["skip"] = 0; } },
        { "extra keys everywhere", [] (json& j)
          {
              // Unknown keys at every level are ignored, including an extra weight key holding an
              // empty array.
              j["trainer"] = { { "epochs", 300 } };
              j["model_data"]["comment"] = "tube";
              j["state_dict"]["rec.weight_ih_l1"] = json::array();
          } },
        { "input_size true", [] (json& j) { j["model_data"]["input_size"] = true; } },
        { "input_size 1.9 truncates", [] (json& j) { j["model_data"]["input_size"] = 1.9; } },
    };

    // input_size given as true, or as 1.9, still yields a one-input network, so it is read as an
    // integer with truncation.
    for (const auto& [what, change] : variations)
    {
        SCOPED_TRACE (what);
        auto j = valid;
        change (j);
        RT_LSTM lstm;
        load (lstm, j);
        EXPECT_EQ (lstm.input_size, 1);
        EXPECT_EQ (runPlain (lstm, input), expected);
    }

    // Integers are numbers too.
    auto withFloat = valid, withInteger = valid;
    // The same bias written as 1.0 and as 1 must give identical output, so integer JSON numbers
    // are accepted as weights.
    withFloat["state_dict"]["lin.bias"][0] = 1.0;
    withInteger["state_dict"]["lin.bias"][0] = 1;
    RT_LSTM a, b;
    load (a, withFloat);
    load (b, withInteger);
    EXPECT_EQ (runPlain (a, input), runPlain (b, input));
}

// Each form of input_size is read as an integer by truncation toward zero: 2.7 gives 2, false
// gives 0 and -0.5 gives 0. Weights built for two inputs are marked present only when the declared
// size comes out as 2. Sizes 0 and 7 still parse without an exception.
TEST (ModelLoader, InputSizeFormsSelectTheNetwork)
{
    const std::pair<json, int> forms[] = {
        { 2, 2 }, { 2.7, 2 }, { false, 0 }, { -0.5, 0 }, { 7, 7 },
    };

    for (const auto& [value, expected] : forms)
    {
        SCOPED_TRACE (value.dump());
        auto m = modelJson (2, 0.0f);
        m["model_data"]["input_size"] = value;
        const auto weights = ModelLoader::parse (m.dump().data(), m.dump().size());
        EXPECT_EQ (weights.inputSize, expected);
        EXPECT_EQ (weights.hasWeights, expected == 2);
    }
}

// The shipped networks carry their own level and training rate; the levels are the ones the
// make-up gains have always used, to the last bit.
TEST (ModelLoader, ShippedModelsCarryTheirLevelAndTrainingRate)
{
    // Expected level per shipped file name, compared with exact float equality, not with a
    // tolerance.
    const std::pair<const char*, float> levels[] {
        { "tube_T_od", -7.19947f }, { "tube_P1_od", -1.56571f }, { "tube_P2_od", -1.21342f },
        { "tube_T", 3.90815f }, { "tube_P1", 4.9026f }, { "tube_P2", 5.32681f },
    };

    for (const auto& [name, level] : levels)
    {
        // BRIMSTACK3_MODELS_DIR comes from the build and points at the folder of shipped .json
        // models.
        const auto file = juce::File (BRIMSTACK3_MODELS_DIR).getChildFile (juce::String (name) + ".json");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        const auto weights = ModelLoader::parse (bytes.getData(), bytes.getSize());
        EXPECT_TRUE (weights.hasLevel) << name;
        EXPECT_EQ (weights.levelDb, level) << name;
        // Every shipped model states a training rate of exactly 96000.
        EXPECT_EQ (weights.trainingRate, 96000.0) << name;
    }
}

// The fixed high-passes around the network: up to four corners each, 1 ... 1000 Hz, in file order.
TEST (ModelLoader, HighpassCornersAreCheckedAndKept)
{
    // Parses straight from text, without going through an RT_LSTM instance.
    const auto parse = [] (const std::string& text) { return ModelLoader::parse (text.data(), text.size()); };

    // (A number beyond double range, 1e999, is refused by the JSON parser already.)
    const std::pair<const char*, json> bad[] = {
        { "not a list", 21.9 },
        { "a string", json::array ({ "21.9" }) },
        { "a boolean", json::array ({ true }) },
        { "NaN (null in the file)", json::array ({ 20.0, std::nan ("") }) },
        { "a nested list", json::array ({ json::array ({ 20.0 }) }) },
        { "below 1 Hz", json::array ({ 0.999 }) },
        { "above 1000 Hz", json::array ({ 1000.5 }) },
        { "negative", json::array ({ -20.0 }) },
        { "five corners", json::array ({ 10.0, 20.0, 30.0, 40.0, 50.0 }) },
    };

    // Every bad value is tried under both keys. The error must start with the path
    // "model_data/<key>:", so a message that named the wrong list would fail.
    for (const auto* key : { "input_highpass_hz", "output_highpass_hz" })
        for (const auto& [what, value] : bad)
        {
            SCOPED_TRACE (std::string (key) + ", " + what);
            auto m = modelJson (1);
            m["model_data"][key] = value;
            try
            {
                parse (m.dump());
                ADD_FAILURE() << "accepted";
            }
            catch (const ModelLoadError& e)
            {
                EXPECT_THAT (e.what(), HasSubstr (std::string ("model_data/") + key + ":"));
            }
        }

    // The accepted side: both limits, 1 and 1000 Hz, are inclusive. Integers become doubles and
    // the file's order is kept.
    auto m = modelJson (1);
    m["model_data"]["input_highpass_hz"] = { 1, 1000, 21.9, 30.5 };
    m["model_data"]["output_highpass_hz"] = json::array();
    const auto weights = parse (m.dump());
    EXPECT_EQ (weights.inputHighpassHz, (std::vector<double> { 1.0, 1000.0, 21.9, 30.5 }));
    // An empty list gives no corners, the same as a file without the key (next line).
    EXPECT_TRUE (weights.outputHighpassHz.empty());
    EXPECT_TRUE (parse (modelJson (1).dump()).inputHighpassHz.empty());
}
