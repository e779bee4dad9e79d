-- Request mix for wrk against varnelo-service.
--
--   wrk ... -s requests.lua URL -- MODE ARG...
--
--   check-present COUNT        GET /check for stored URLs, cycling over all COUNT
--   check-new                  GET /check for URLs that are not stored
--   record-new TAG FILEPATH    POST /record of a URL never sent before (TAG
--                              keeps runs on the same store apart)
--   record-known COUNT FILEPATH POST /record of stored URLs, cycling over COUNT
--   check-then-record TAG FILEPATH  as a bulk download does: GET /check of a URL
--                              never sent before, then POST /record of it
--
-- Each request carries the headers a Chromium extension's service worker
-- sends, so that the service's caller rule decides as it does for the
-- extension: a GET without Origin, a POST with the extension's own.
--
-- Stored URLs are https://img.example.com/photos/<i>.jpg, as fill_store.py
-- writes them. done() prints one line for run.sh:
--   RESULT <requests/s> <p50 us> <p99 us> <non-2xx> <socket errors>

local threads = {}

function setup(thread)
   thread:set("tid", #threads)
   table.insert(threads, thread)
end

local function escape(text)
   return (text:gsub("[^%w%-%._~]", function(c)
      return string.format("%%%02X", string.byte(c))
   end))
end

local function stored(i)
   return "https://img.example.com/photos/" .. i .. ".jpg"
end

local function body(url, filepath)
   return '{"url":"' .. url .. '","filename":"' .. url:match("[^/]+$") ..
      '","filepath":"' .. filepath .. '"}'
end

local mode, count, tag, filepath
local n = 0
local get_headers = { ["Sec-Fetch-Site"] = "none", ["Sec-Fetch-Mode"] = "cors", ["Sec-Fetch-Dest"] = "empty" }
local headers = {
   ["Content-Type"] = "application/json",
   ["Origin"] = "chrome-extension://abcdefghijklmnopabcdefghijklmnop",
   ["Sec-Fetch-Site"] = "none",
   ["Sec-Fetch-Mode"] = "cors",
   ["Sec-Fetch-Dest"] = "empty",
}

-- Steps through 0..count-1 in a scattered order (7919 is a prime that
-- divides neither 1,000 nor 1,000,000), each thread from its own start.
local function nextStored()
   n = n + 1
   return (n * 7919 + tid * 500009) % count
end

local modes = {
   ["check-present"] = function()
      return wrk.format("GET", "/check?url=" .. escape(stored(nextStored())), get_headers)
   end,
   ["check-new"] = function()
      n = n + 1
      return wrk.format("GET", "/check?url=" .. escape(
         "https://img.example.com/unseen/" .. tid .. "/" .. n .. ".jpg"), get_headers)
   end,
   ["record-new"] = function()
      n = n + 1
      local url = "https://img.example.com/saved/" .. tag .. "/" .. tid .. "/" .. n .. ".jpg"
      return wrk.format("POST", "/record", headers, body(url, filepath))
   end,
   ["record-known"] = function()
      return wrk.format("POST", "/record", headers, body(stored(nextStored()), filepath))
   end,
   ["check-then-record"] = function()
      n = n + 1
      local url = "https://img.example.com/downloaded/" .. tag .. "/" .. tid .. "/" .. math.floor((n + 1) / 2) .. ".jpg"
      if n % 2 == 1 then
         return wrk.format("GET", "/check?url=" .. escape(url), get_headers)
      end
      return wrk.format("POST", "/record", headers, body(url, filepath))
   end,
}

function init(args)
   mode = args[1]
   if not modes[mode] then
      error("unknown mode " .. tostring(mode))
   end
   if mode == "record-new" or mode == "check-then-record" then
      tag, filepath = args[2], args[3]
   else
      count, filepath = tonumber(args[2]), args[3]
   end
end

function request()
   return modes[mode]()
end

function done(summary, latency, requests)
   local seconds = summary.duration / 1e6
   print(string.format("RESULT %.1f %d %d %d %d",
      summary.requests / seconds, latency:percentile(50), latency:percentile(99),
      summary.errors.status,
      summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
