/*
 * Turns a JSON model file into LstmModelWeights, throwing ModelLoadError with a message that names
 * the offending key on the first problem found. parse checks the top-level object and model_data,
 * then reads the input size, the optional level, rate and high-pass corner lists. Only for an
 * input size of 1 or 2 does it go on to state_dict. There every matrix and vector must have its
 * exact shape and every number must fit in a float. The two LSTM bias vectors are summed into one.
 */
#include "model/ModelLoader.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <climits>
#include <cmath>

namespace
{
    using nlohmann::json;

    // Being noreturn lets member, readInputSize and the shape checks end on a fail call with no
    // return after it.
    [[noreturn]] void fail (const std::string& message) { throw ModelLoadError (message); }

    // A missing key is an error naming the key. A present key of any type is returned, so every
    // caller checks the type itself.
    const json& member (const json& object, const char* key)
    {
        const auto found = object.find (key);
        if (found == object.end())
            fail (std::string ("key '") + key + "' not found");
        return *found;
    }

    // JSON doubles narrowed to float; a value beyond float range would become inf and poison the net.
    bool toFloat (const json& value, float& result)
    {
        if (! value.is_number())
            return false;
        const auto d = value.get<double>();
        // A finite double can still overflow a float. For example 3.5e38 is rejected while 3.4e38
        // (below FLT_MAX, about 3.40282e38) passes.
        if (! std::isfinite (d) || std::fabs (d) > double (FLT_MAX))
            return false;
        result = static_cast<float> (d);
        return true;
    }

    int readInputSize (const json& modelData)
    {
        const auto& value = member (modelData, "input_size");

        // true reads as 1 and false as 0, and 0 later means no network.
        if (value.is_boolean())
            return value.get<bool>() ? 1 : 0;

        // This is checked before is_number_integer because nlohmann reports unsigned values as
        // integers too, and get<std::int64_t> would wrap a value above INT64_MAX.
        if (value.is_number_unsigned())
        {
            const auto u = value.get<std::uint64_t>();
            if (u > std::uint64_t (INT_MAX))
                fail ("model_data/input_size: " + std::to_string (u) + " is out of range");
            return static_cast<int> (u);
        }

        if (value.is_number_integer())
        {
            const auto i = value.get<std::int64_t>();
            if (i < INT_MIN || i > INT_MAX)
                fail ("model_data/input_size: " + std::to_string (i) + " is out of range");
            return static_cast<int> (i);
        }

        if (value.is_number_float())
        {
            // Floats are truncated toward zero, so 1.9 gives 1 and -0.5 gives 0. The negated
            // comparison also rejects NaN.
            const auto d = std::trunc (value.get<double>());
            if (! (d >= double (INT_MIN) && d <= double (INT_MAX)))
                fail ("model_data/input_size: value is out of range");
            return static_cast<int> (d);
        }

        // Anything else is rejected, a string such as "1" included.
        fail (std::string ("model_data/input_size: type must be number, but is ") + value.type_name());
    }

    // An optional list of high-pass corners: up to four numbers, each a finite 1 ... 1000 Hz.
    void readCorners (const json& modelData, const char* key, std::vector<double>& out)
    {
        const auto found = modelData.find (key);
        if (found == modelData.end())
            return;

        const auto error = [&] (const std::string& detail)
        {
            fail ("model_data/" + std::string (key) + ": expected up to "
                  + std::to_string (LstmModelWeights::maxHighpasses) + " corners in Hz between 1 and 1000 (" + detail + ")");
        };

        if (! found->is_array())
            error (std::string ("found ") + found->type_name());
        // A longer list is an error rather than being cut short. An empty array adds no corners,
        // and out is appended to, not cleared.
        if (found->size() > std::size_t (LstmModelWeights::maxHighpasses))
            error ("found " + std::to_string (found->size()) + " values");

        for (std::size_t i = 0; i < found->size(); ++i)
        {
            const auto& value = (*found)[i];
            // get<double> is called only on numbers, since on another type it would throw a json
            // exception instead of a ModelLoadError.
            const auto hz = value.is_number() ? value.get<double>() : 0.0;
            if (! value.is_number() || ! std::isfinite (hz) || hz < 1.0 || hz > 1000.0)
                error ("value " + std::to_string (i) + " is " + value.dump());
            out.push_back (hz);
        }
    }

    // rows x cols numbers, row-major, into out.
    void readMatrix (const json& stateDict, const char* key, int rows, int cols, std::vector<float>& out)
    {
        const auto& value = member (stateDict, key);
        const auto shapeError = [&] (const std::string& detail)
        {
            fail ("state_dict/" + std::string (key) + ": expected " + std::to_string (rows) + (rows == 1 ? " row of " : " rows of ")
                  + std::to_string (cols) + (cols == 1 ? " number" : " numbers") + " (" + detail + ")");
        };

        if (! value.is_array())
            shapeError (std::string ("found ") + value.type_name());
        if (value.size() != std::size_t (rows))
            shapeError ("found " + std::to_string (value.size()) + " rows");

        // The zero fill sizes out to exactly rows x cols. Element (r, c) lands at r * cols + c, so
        // with 40 columns row 2, value 5 goes to index 85.
        out.assign (std::size_t (rows) * std::size_t (cols), 0.0f);

        for (int r = 0; r < rows; ++r)
        {
            const auto& row = value[std::size_t (r)];
            if (! row.is_array())
                shapeError ("row " + std::to_string (r) + " is " + row.type_name());
            if (row.size() != std::size_t (cols))
                shapeError ("row " + std::to_string (r) + " has " + std::to_string (row.size()) + " values");

            for (int c = 0; c < cols; ++c)
                if (! toFloat (row[std::size_t (c)], out[std::size_t (r * cols + c)]))
                    shapeError ("row " + std::to_string (r) + " value " + std::to_string (c) + " is not a finite float");
        }
    }

    void readVector (const json& stateDict, const char* key, int size, std::vector<float>& out)
    {
        const auto& value = member (stateDict, key);
        const auto shapeError = [&] (const std::string& detail)
        {
            fail ("state_dict/" + std::string (key) + ": expected " + std::to_string (size)
                  + (size == 1 ? " number" : " numbers") + " (" + detail + ")");
        };

        if (! value.is_array())
            shapeError (std::string ("found ") + value.type_name());
        if (value.size() != std::size_t (size))
            shapeError ("found " + std::to_string (value.size()) + " values");

        out.assign (std::size_t (size), 0.0f);
        for (int i = 0; i < size; ++i)
            if (! toFloat (value[std::size_t (i)], out[std::size_t (i)]))
                shapeError ("value " + std::to_string (i) + " is not a finite float");
    }
}

LstmModelWeights ModelLoader::parse (const void* data, std::size_t size)
{
    json root;
    try
    {
        const auto* begin = static_cast<const char*> (data);
        // Only syntax errors are caught here. Every later failure already throws ModelLoadError
        // directly.
        root = json::parse (begin, begin + size);
    }
    catch (const json::exception& e)
    {
        fail (std::string ("model file is not valid JSON: ") + e.what());
    }

    if (! root.is_object())
        fail (std::string ("model file: expected a JSON object, found ") + root.type_name());

    const auto& modelData = member (root, "model_data");
    if (! modelData.is_object())
        fail (std::string ("model_data: expected an object, found ") + modelData.type_name());

    LstmModelWeights weights;
    weights.inputSize = readInputSize (modelData);

    // Optional, but when present they must make sense: a level a make-up gain can follow, a rate.
    if (const auto level = modelData.find ("level_db"); level != modelData.end())
    {
        // The value must be a finite float with magnitude at most 60 dB. hasLevel is set only when
        // the key is present.
        if (! toFloat (*level, weights.levelDb) || std::fabs (weights.levelDb) > 60.0f)
            fail ("model_data/level_db: expected a level in dB between -60 and 60, found " + level->dump());
        weights.hasLevel = true;
    }
    if (const auto rate = modelData.find ("sample_rate"); rate != modelData.end())
    {
        // Both bounds are inclusive, so 8000 and 1000000 are accepted.
        if (! rate->is_number() || ! std::isfinite (rate->get<double>()) || rate->get<double>() < 8000.0 || rate->get<double>() > 1.0e6)
            fail ("model_data/sample_rate: expected a rate in Hz between 8000 and 1000000, found " + rate->dump());
        weights.trainingRate = rate->get<double>();
    }
    readCorners (modelData, "input_highpass_hz", weights.inputHighpassHz);
    readCorners (modelData, "output_highpass_hz", weights.outputHighpassHz);

    // Level, rate and corners have already been validated by this point, so a pass-through file
    // with bad corners is still rejected.
    if (weights.inputSize != 1 && weights.inputSize != 2)
        return weights; // no network of that shape: the caller passes audio through

    const auto& stateDict = member (root, "state_dict");
    if (! stateDict.is_object())
        fail (std::string ("state_dict: expected an object, found ") + stateDict.type_name());

    constexpr int gates = LstmModelWeights::gateCount;
    constexpr int hidden = LstmModelWeights::hiddenSize;

    // This reads gateCount rows of inputSize values each, one row per gate column.
    readMatrix (stateDict, "rec.weight_ih_l0", gates, weights.inputSize, weights.inputWeights);
    readMatrix (stateDict, "rec.weight_hh_l0", gates, hidden, weights.recurrentWeights);

    std::vector<float> biasHidden;
    readVector (stateDict, "rec.bias_ih_l0", gates, weights.bias);
    readVector (stateDict, "rec.bias_hh_l0", gates, biasHidden);
    // Each addend is a finite float, but their sum can still overflow: 3e38 + 3e38 gives inf,
    // which the check below rejects.
    for (int i = 0; i < gates; ++i)
    {
        weights.bias[std::size_t (i)] += biasHidden[std::size_t (i)];
        if (! std::isfinite (weights.bias[std::size_t (i)]))
            fail ("state_dict/rec.bias_ih_l0 + rec.bias_hh_l0: sum " + std::to_string (i) + " is out of float range");
    }

    std::vector<float> denseBias;
    // The dense layer is read as a single row of hiddenSize weights.
    readMatrix (stateDict, "lin.weight", 1, hidden, weights.denseWeights);
    readVector (stateDict, "lin.bias", 1, denseBias);
    // Indexing [0] is sound because readVector either fills exactly one value or throws.
    weights.denseBias = denseBias[0];

    weights.hasWeights = true;
    return weights;
}
