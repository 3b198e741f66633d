-- Decodes the frames that Ombrel and the networked serial terminals exchange
-- on UDP port 5044: the query, the parameter report, the two change requests
-- and their replies. Fields are named ombrel.*, the checksum is verified the
-- way the terminals and the tools test it, and the serial byte and the work
-- mode are shown as text.
--
--   tshark -X lua_script:ombrel.lua -r capture.pcapng -Y ombrel
--   wireshark -X lua_script:ombrel.lua
-- or copy the file into the personal Lua plugins folder.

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

local baud_texts = { [8] = "9600", [9] = "19200", [10] = "38400", [11] = "57600" }
local mode_texts = { [0] = "UDP client", [1] = "TCP client", [2] = "UDP server", [3] = "TCP server" }
-- The tools read every code above 3 as a TCP server.
for code = 4, 255 do mode_texts[code] = "TCP server (code not in use)" end
local result_texts = { [1] = "success" }
for code = 0, 255 do result_texts[code] = result_texts[code] or "failure" end
local status_texts = { [0] = "Bad", [1] = "Good" }

local f = {
  command = ProtoField.uint16("ombrel.command", "Command", base.HEX, command_names),
  length = ProtoField.uint8("ombrel.length", "Length", base.DEC),
  ip = ProtoField.ipv4("ombrel.ip", "IP address"),
  gateway = ProtoField.ipv4("ombrel.gateway", "Gateway"),
  subnet_mask = ProtoField.ipv4("ombrel.subnet_mask", "Subnet mask"),
  tcp_port = ProtoField.uint16("ombrel.tcp_port", "TCP port", base.DEC),
  udp_port = ProtoField.uint16("ombrel.udp_port", "UDP port", base.DEC),
  serial = ProtoField.uint8("ombrel.serial", "Serial byte", base.HEX),
  parity = ProtoField.string("ombrel.serial.parity", "Parity"),
  baud = ProtoField.string("ombrel.serial.baud", "Baud rate"),
  work_mode = ProtoField.uint8("ombrel.work_mode", "Work mode", base.DEC, mode_texts),
  host_port = ProtoField.uint16("ombrel.host_port", "Host port", base.DEC),
  host_ip = ProtoField.ipv4("ombrel.host_ip", "Host IP address"),
  version = ProtoField.string("ombrel.version", "Version"),
  mac = ProtoField.ether("ombrel.mac", "MAC address"),
  result = ProtoField.uint8("ombrel.result", "Result", base.DEC, result_texts),
  checksum = ProtoField.uint8("ombrel.checksum", "Checksum", base.HEX),
  checksum_computed = ProtoField.uint8("ombrel.checksum.computed", "Computed checksum", base.HEX),
  checksum_status = ProtoField.uint8("ombrel.checksum.status", "Checksum status", base.DEC, status_texts),
  trailing = ProtoField.bytes("ombrel.trailing", "Bytes beyond the frame"),
}
proto.fields = {
  f.command, f.length, f.ip, f.gateway, f.subnet_mask, f.tcp_port, f.udp_port, f.serial, f.parity, f.baud,
  f.work_mode, f.host_port, f.host_ip, f.version, f.mac, f.result, f.checksum, f.checksum_computed,
  f.checksum_status, f.trailing,
}

local e = {
  bad_checksum = ProtoExpert.new("ombrel.checksum.bad", "Bad checksum: the receiver drops this frame",
                                 expert.group.CHECKSUM, expert.severity.ERROR),
  short = ProtoExpert.new("ombrel.short", "Datagram shorter than its command's frame",
                          expert.group.MALFORMED, expert.severity.ERROR),
  length = ProtoExpert.new("ombrel.length.wrong", "Length byte differs from the command's frame size",
                           expert.group.PROTOCOL, expert.severity.WARN),
  unknown = ProtoExpert.new("ombrel.command.unknown", "Command code not in use",
                            expert.group.UNDECODED, expert.severity.NOTE),
  trailing = ProtoExpert.new("ombrel.trailing.bytes", "Bytes beyond the frame's size are ignored",
                             expert.group.PROTOCOL, expert.severity.NOTE),
}
proto.experts = { e.bad_checksum, e.short, e.length, e.unknown, e.trailing }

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

local function add_serial(tree, range)
  local byte = range:uint()
  local parity_code, baud_code = bit.rshift(byte, 4), bit.band(byte, 0x0F)
  local parity = parity_code == 0 and "even" or "odd"
  local baud = baud_texts[baud_code] or ("57600 (code " .. baud_code .. " not in use)")
  local item = tree:add(f.serial, range)
  item:append_text(" (" .. parity .. " parity, " .. baud .. " bit/s)")
  item:add(f.parity, range, parity)
  item:add(f.baud, range, baud)
end

-- Bytes 3..26 of a report and of a set-parameters request are laid out alike.
local function add_parameters(tree, buf, prefix)
  tree:add(f.ip, buf(3, 4)):prepend_text(prefix)
  tree:add(f.gateway, buf(7, 4))
  tree:add(f.subnet_mask, buf(11, 4))
  tree:add(f.tcp_port, buf(15, 2))
  tree:add(f.udp_port, buf(17, 2))
  add_serial(tree, buf(19, 1))
  tree:add(f.work_mode, buf(20, 1))
  tree:add(f.host_port, buf(21, 2))
  tree:add(f.host_ip, buf(23, 4))
end

local function add_version(tree, range)
  local n = 0
  while n < 4 and range(n, 1):uint() ~= 0 do n = n + 1 end
  if n == 0 then
    tree:add(f.version, range, "")
  else
    -- The terminals' version text is GBK.
    tree:add_packet_field(f.version, range(0, n), ENC_GB18030)
  end
end

local function add_mac(tree, range)
  tree:add(f.mac, range):append_text(" (" .. mac_decimal(range) .. " as the tool shows it)")
end

local function info_text(command, buf)
  local name = command_names[command]
  if command == REPORT then
    return name .. " " .. tostring(buf(3, 4):ipv4()) .. " " .. mac_decimal(buf(31, 6))
  elseif command == SET_PARAMS then
    return name .. ", new IP " .. tostring(buf(3, 4):ipv4())
  elseif command == SET_MAC then
    return name .. ", new MAC " .. mac_decimal(buf(3, 6))
  elseif command == SET_PARAMS_REPLY or command == SET_MAC_REPLY then
    local result = buf(3, 1):uint()
    return name .. ": " .. (result == 1 and "success" or ("failure (result " .. result .. ")"))
  end
  return name
end

function proto.dissector(buf, pinfo, root)
  local length = buf:len()
  if length < 2 then return 0 end
  pinfo.cols.protocol = "OMBREL"
  local tree = root:add(proto, buf())
  local command = buf(0, 2):uint()
  tree:add(f.command, buf(0, 2))
  local size = frame_sizes[command]
  if not size then
    tree:add_proto_expert_info(e.unknown)
    pinfo.cols.info = string.format("Unknown command 0x%04x", command)
    return length
  end
  if length < size then
    tree:add_proto_expert_info(e.short)
    pinfo.cols.info = command_names[command] .. " [short datagram]"
    return length
  end
  local length_item = tree:add(f.length, buf(2, 1))
  if buf(2, 1):uint() ~= size then length_item:add_proto_expert_info(e.length) end

  if command == REPORT then
    add_parameters(tree, buf, "")
    add_version(tree, buf(27, 4))
    add_mac(tree, buf(31, 6))
  elseif command == SET_PARAMS then
    add_parameters(tree, buf, "New ")
  elseif command == SET_MAC then
    add_mac(tree, buf(3, 6))
  elseif command == SET_PARAMS_REPLY or command == SET_MAC_REPLY then
    tree:add(f.result, buf(3, 1))
  end

  local computed = frame_checksum(buf:bytes(0, size), size)
  local sent = buf(size - 1, 1):uint()
  local checksum_item = tree:add(f.checksum, buf(size - 1, 1))
  checksum_item:add(f.checksum_computed, buf(size - 1, 1), computed):set_generated()
  checksum_item:add(f.checksum_status, buf(size - 1, 1), computed == sent and 1 or 0):set_generated()
  local info = info_text(command, buf)
  if computed ~= sent then
    checksum_item:add_proto_expert_info(e.bad_checksum)
    info = info .. " [bad checksum]"
  end
  if length > size then
    tree:add(f.trailing, buf(size)):add_proto_expert_info(e.trailing)
  end
  pinfo.cols.info = info
  tree:append_text(", " .. command_names[command])
  return length
end

DissectorTable.get("udp.port"):add(PORT, proto)
