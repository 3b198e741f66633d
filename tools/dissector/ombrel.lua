-- Decodes the frames that Ombrel and the networked serial terminals exchange
-- on UDP port 5044: the query, the parameter report, the two change requests
-- and their replies. Fields are named by meaning (ombrel.report.ip is the
-- address a terminal has, ombrel.request.new_ip the one it is asked to take);
-- parity, baud rate and work mode are numbers with their texts; requests and
-- replies are linked both ways with the response time; the checksum is
-- verified the way the terminals and the tools test it. A datagram whose
-- size is not its command's frame size is no Ombrel frame and is shown as data.
--
--   tshark -2 -X lua_script:ombrel.lua -r capture.pcapng -Y ombrel
-- (-2, two passes, shows the links from a request forward to its replies),
-- or copy the file into the Lua plugins folder.

local PORT = 5044

local proto = Proto("ombrel", "Ombrel terminal protocol")

local QUERY, REPORT, SET_PARAMS, SET_PARAMS_REPLY, SET_MAC, SET_MAC_REPLY =
  0x9001, 0x9002, 0x9003, 0x9004, 0x9005, 0x9006

local command_names = {
  [QUERY] = "Query",
  [REPORT] = "Parameter report",
  [SET_PARAMS] = "Set-parameters request",
  [SET_PARAMS_REPLY] = "Set-parameters reply",
  [SET_MAC] = "Set-MAC request",
  [SET_MAC_REPLY] = "Set-MAC reply",
}
local frame_sizes = {
  [QUERY] = 4, [REPORT] = 38, [SET_PARAMS] = 28, [SET_PARAMS_REPLY] = 5, [SET_MAC] = 10, [SET_MAC_REPLY] = 5,
}
-- The command each reply answers.
local answers = { [REPORT] = QUERY, [SET_PARAMS_REPLY] = SET_PARAMS, [SET_MAC_REPLY] = SET_MAC }

-- The tools read the serial byte and the work mode this way: a high nibble
-- other than 0 is odd parity, a low nibble other than 8 to 10 is 57600, a
-- mode above 3 is a TCP server.
local parity_texts = { [0] = "even" }
for code = 1, 15 do parity_texts[code] = "odd" end
local baud_rates = { [8] = 9600, [9] = 19200, [10] = 38400, [11] = 57600 }
local baud_texts = {}
for code = 0, 15 do
  baud_rates[code] = baud_rates[code] or 57600
  baud_texts[code] = baud_rates[code] .. " bit/s" .. ((code < 8 or code > 11) and " (code not in use)" or "")
end
local mode_texts = { [0] = "UDP client", [1] = "TCP client", [2] = "UDP server", [3] = "TCP server" }
for code = 4, 255 do mode_texts[code] = "TCP server (code not in use)" end
local result_texts = { [1] = "success" }
for code = 0, 255 do result_texts[code] = result_texts[code] or "failure" end
local status_texts = { [0] = "Bad", [1] = "Good" }

-- The parameter block that a report and a set-parameters request share,
-- under each frame's own names.
local function parameter_fields(prefix, ip_name, ip_label)
  local p = "ombrel." .. prefix .. "."
  return {
    ip = ProtoField.ipv4(p .. ip_name, ip_label),
    gateway = ProtoField.ipv4(p .. "gateway", "Gateway"),
    subnet_mask = ProtoField.ipv4(p .. "subnet_mask", "Subnet mask"),
    tcp_port = ProtoField.uint16(p .. "tcp_port", "TCP port", base.DEC),
    udp_port = ProtoField.uint16(p .. "udp_port", "UDP port", base.DEC),
    serial = ProtoField.uint8(p .. "serial", "Serial byte", base.HEX),
    parity = ProtoField.uint8(p .. "parity", "Parity", base.DEC, parity_texts, 0xF0),
    baud_code = ProtoField.uint8(p .. "baud_code", "Baud code", base.DEC, baud_texts, 0x0F),
    baud = ProtoField.uint32(p .. "baud", "Baud rate", base.DEC),
    work_mode = ProtoField.uint8(p .. "work_mode", "Work mode", base.DEC, mode_texts),
    host_port = ProtoField.uint16(p .. "host_port", "Host port", base.DEC),
    host_ip = ProtoField.ipv4(p .. "host_ip", "Host IP address"),
  }
end

local report = parameter_fields("report", "ip", "IP address")
report.version = ProtoField.string("ombrel.report.version", "Version")
report.mac = ProtoField.ether("ombrel.report.mac", "MAC address")
local request = parameter_fields("request", "new_ip", "New IP address")
request.new_mac = ProtoField.ether("ombrel.request.new_mac", "New MAC address")
request.changes = ProtoField.string("ombrel.request.changes", "Changes against the last report")

local f = {
  command = ProtoField.uint16("ombrel.command", "Command", base.HEX, command_names),
  length = ProtoField.uint8("ombrel.length", "Length", base.DEC),
  result = ProtoField.uint8("ombrel.reply.result", "Result", base.DEC, result_texts),
  checksum = ProtoField.uint8("ombrel.checksum", "Checksum", base.HEX),
  checksum_computed = ProtoField.uint8("ombrel.checksum.computed", "Computed checksum", base.HEX),
  checksum_status = ProtoField.uint8("ombrel.checksum.status", "Checksum status", base.DEC, status_texts),
  response_in = ProtoField.framenum("ombrel.response_in", "Answered in frame", base.NONE, frametype.RESPONSE),
  response_to = ProtoField.framenum("ombrel.response_to", "Answers the request in frame", base.NONE,
                                    frametype.REQUEST),
  time = ProtoField.relative_time("ombrel.time", "Time since the request"),
}
local all_fields = {}
for _, group in ipairs({ f, report, request }) do
  for _, field in pairs(group) do all_fields[#all_fields + 1] = field end
end
proto.fields = all_fields

local e = {
  bad_checksum = ProtoExpert.new("ombrel.checksum.bad", "Bad checksum: the receiver drops this frame",
                                 expert.group.CHECKSUM, expert.severity.ERROR),
  length = ProtoExpert.new("ombrel.length.wrong", "Length byte differs from the command's frame size",
                           expert.group.PROTOCOL, expert.severity.WARN),
  not_ours = ProtoExpert.new("ombrel.not_a_frame", "Not an Ombrel frame: the command and the size do not agree",
                             expert.group.UNDECODED, expert.severity.NOTE),
}
proto.experts = { e.bad_checksum, e.length, e.not_ours }

-- What the first pass over a capture learns, kept by frame number so that a
-- frame reads the same however often it is dissected again.
local state

local function reset()
  state = {
    pending = {},      -- "command|address" -> the request frame a reply from that address answers
    last_report = {},  -- terminal address -> the parameter values of its last report
    links = {},        -- frame -> { to = request frame, time = seconds } or { replies = { frame, ... } }
    changes = {},      -- set-parameters request frame -> the text of what it changes
  }
end
proto.init = reset  -- a new capture starts afresh
reset()

-- The tools' checksum: 0x01 when the length byte is not the frame's size,
-- else 0xAA XOR every byte before the checksum.
local function frame_checksum(bytes, size)
  if bytes:get_index(2) ~= size then return 0x01 end
  local x = 0xAA
  for i = 0, size - 2 do x = bit.bxor(x, bytes:get_index(i)) end
  return x
end

-- The MAC address as the window writes it: six decimal bytes joined by "-".
local function mac_decimal(range)
  local parts = {}
  for i = 0, 5 do parts[#parts + 1] = tostring(range(i, 1):uint()) end
  return table.concat(parts, "-")
end

-- The values of a parameter block as texts, in frame order, for comparing.
local value_names = { "ip", "gateway", "subnet_mask", "tcp_port", "udp_port", "parity", "baud", "work_mode",
                      "host_port", "host_ip" }
local function parameter_values(buf)
  local serial = buf(19, 1):uint()
  return {
    ip = tostring(buf(3, 4):ipv4()), gateway = tostring(buf(7, 4):ipv4()), subnet_mask = tostring(buf(11, 4):ipv4()),
    tcp_port = tostring(buf(15, 2):uint()), udp_port = tostring(buf(17, 2):uint()),
    parity = parity_texts[bit.rshift(serial, 4)], baud = tostring(baud_rates[bit.band(serial, 0x0F)]),
    work_mode = mode_texts[buf(20, 1):uint()], host_port = tostring(buf(21, 2):uint()),
    host_ip = tostring(buf(23, 4):ipv4()),
  }
end

local function changes_text(old, new)
  local parts = {}
  for _, name in ipairs(value_names) do
    if not old then
      parts[#parts + 1] = name .. " " .. new[name]
    elseif old[name] ~= new[name] then
      parts[#parts + 1] = name .. " " .. old[name] .. " → " .. new[name]
    end
  end
  if #parts == 0 then return "no field changes" end
  return (old and "" or "no report seen: ") .. table.concat(parts, ", ")
end

local function add_parameters(tree, buf, fields)
  tree:add(fields.ip, buf(3, 4))
  tree:add(fields.gateway, buf(7, 4))
  tree:add(fields.subnet_mask, buf(11, 4))
  tree:add(fields.tcp_port, buf(15, 2))
  tree:add(fields.udp_port, buf(17, 2))
  local serial = tree:add(fields.serial, buf(19, 1))
  serial:add(fields.parity, buf(19, 1))
  serial:add(fields.baud_code, buf(19, 1))
  serial:add(fields.baud, buf(19, 1), baud_rates[bit.band(buf(19, 1):uint(), 0x0F)]):set_generated()
  tree:add(fields.work_mode, buf(20, 1))
  tree:add(fields.host_port, buf(21, 2))
  tree:add(fields.host_ip, buf(23, 4))
end

local function add_version(tree, range)
  local n = 0
  while n < 4 and range(n, 1):uint() ~= 0 do n = n + 1 end
  if n == 0 then
    tree:add(report.version, range, "")
  else
    -- The terminals' version text is GBK.
    tree:add_packet_field(report.version, range(0, n), ENC_GB18030)
  end
end

local function add_mac(tree, field, range)
  tree:add(field, range):append_text(" (" .. mac_decimal(range) .. " as the tool shows it)")
end

-- The first pass: a request waits for the replies from the address it went
-- to (and, for new parameters, from its new address); a reply is linked to
-- the latest request that waits for it.
local function learn(command, buf, pinfo, good)
  local n, now = pinfo.number, pinfo.abs_ts
  local from, to = tostring(pinfo.src), tostring(pinfo.dst)
  if command == QUERY then
    state.pending[QUERY .. "|*"] = { frame = n, time = now }
  elseif command == SET_PARAMS or command == SET_MAC then
    local waiting = { frame = n, time = now }
    state.pending[command .. "|" .. to] = waiting
    if command == SET_PARAMS then
      state.pending[command .. "|" .. tostring(buf(3, 4):ipv4())] = waiting
      state.changes[n] = changes_text(state.last_report[to], parameter_values(buf))
    end
  end
  -- The tools drop a report that fails its checksum; so does the comparison.
  if command == REPORT and good then state.last_report[tostring(buf(3, 4):ipv4())] = parameter_values(buf) end
  local asked = answers[command]
  if not asked then return end
  local request = state.pending[asked .. "|" .. (asked == QUERY and "*" or from)]
  if not request then return end
  state.links[n] = { to = request.frame, time = now - request.time }
  local links = state.links[request.frame] or { replies = {} }
  links.replies[#links.replies + 1] = n
  state.links[request.frame] = links
end

local function add_links(tree, pinfo)
  local links = state.links[pinfo.number]
  if not links then return end
  if links.to then
    tree:add(f.response_to, links.to):set_generated()
    local seconds = math.floor(links.time)
    tree:add(f.time, NSTime.new(seconds, math.floor((links.time - seconds) * 1e9 + 0.5))):set_generated()
  end
  for _, reply in ipairs(links.replies or {}) do tree:add(f.response_in, reply):set_generated() end
end

local function info_text(command, buf, pinfo)
  local name = command_names[command]
  if command == REPORT then
    return name .. " " .. tostring(buf(3, 4):ipv4()) .. " " .. mac_decimal(buf(31, 6))
  elseif command == SET_PARAMS then
    return name .. " to " .. tostring(pinfo.dst) .. ": " .. (state.changes[pinfo.number] or "")
  elseif command == SET_MAC then
    return name .. " to " .. tostring(pinfo.dst) .. ", new MAC " .. mac_decimal(buf(3, 6))
  elseif command == SET_PARAMS_REPLY or command == SET_MAC_REPLY then
    local result = buf(3, 1):uint()
    return name .. ": " .. (result == 1 and "success" or ("failure (result " .. result .. ")"))
  end
  return name
end

local function add_body(tree, command, buf, pinfo)
  if command == REPORT then
    add_parameters(tree, buf, report)
    add_version(tree, buf(27, 4))
    add_mac(tree, report.mac, buf(31, 6))
  elseif command == SET_PARAMS then
    add_parameters(tree, buf, request)
    tree:add(request.changes, state.changes[pinfo.number] or ""):set_generated()
  elseif command == SET_MAC then
    add_mac(tree, request.new_mac, buf(3, 6))
  elseif command == SET_PARAMS_REPLY or command == SET_MAC_REPLY then
    tree:add(f.result, buf(3, 1))
  end
end

local data = Dissector.get("data")

function proto.dissector(buf, pinfo, root)
  local length = buf:len()
  local command = length >= 2 and buf(0, 2):uint() or nil
  if not command or frame_sizes[command] ~= length then
    -- Other traffic on the port: handed on as data, with a note why.
    data:call(buf, pinfo, root)
    root:add_proto_expert_info(e.not_ours)
    return length
  end
  local computed = frame_checksum(buf:bytes(0, length), length)
  local sent = buf(length - 1, 1):uint()
  if not pinfo.visited then learn(command, buf, pinfo, computed == sent) end
  pinfo.cols.protocol = "OMBREL"
  local tree = root:add(proto, buf())
  tree:add(f.command, buf(0, 2))
  local length_item = tree:add(f.length, buf(2, 1))
  if buf(2, 1):uint() ~= length then length_item:add_proto_expert_info(e.length) end
  add_body(tree, command, buf, pinfo)

  local checksum_item = tree:add(f.checksum, buf(length - 1, 1))
  checksum_item:add(f.checksum_computed, buf(length - 1, 1), computed):set_generated()
  checksum_item:add(f.checksum_status, buf(length - 1, 1), computed == sent and 1 or 0):set_generated()
  local info = info_text(command, buf, pinfo)
  if computed ~= sent then
    checksum_item:add_proto_expert_info(e.bad_checksum)
    info = info .. " [bad checksum]"
  end
  add_links(tree, pinfo)
  pinfo.cols.info = info
  tree:append_text(", " .. command_names[command])
  return length
end

DissectorTable.get("udp.port"):add(PORT, proto)
