-- Wireshark dissectors for what dgramlink's sockets receive: ULP datagrams
-- (UNIX-domain) and gpperfmon packets (UDP). docs/capture.md tells how to
-- load it and what each field and warning means.
--
--   wireshark -X lua_script:tools/wireshark/dgramlink.lua capture.pcapng
--   tshark -n -X lua_script:tools/wireshark/dgramlink.lua -r capture.pcapng
--
-- Three protocols:
--   dgramlink-uds        the header dgramlink's capture writer puts before a
--                        UNIX-domain datagram (LINKTYPE_USER0): the sender's
--                        address; the datagram goes to dgramlink-ulp
--   dgramlink-ulp        a ULP datagram
--   dgramlink-gpperfmon  a gpperfmon packet: on every UDP datagram of a
--                        dgramlink capture's UDP interface, on the UDP ports
--                        of the preference dgramlink-gpperfmon.udp_ports, and
--                        through Decode As (udp.port)
--
-- Numbers in both formats are in the sender's byte order, little-endian on
-- every platform dgramlink serves, and are read so. Each check is the
-- library's, in the library's order; a datagram the library rejects gets an
-- expert info that says why, and the fields after the first failed check are
-- not shown (the library reads no further).

local UDP_INTERFACE = "dgramlink UDP socket (gpperfmon packets)"

---------------------------------------------------------------------------
-- dgramlink-ulp

local ulp = Proto("dgramlink-ulp", "dgramlink ULP datagram")

local ULP_HEADER = 64
local HEADERS = 72
local SIGNATURE_FIELD = 56

local uf = {
    signature = ProtoField.string("dgramlink-ulp.signature", "Signature",
        "The text before the first zero byte, from modified UTF-8"),
    signature_bytes = ProtoField.bytes("dgramlink-ulp.signature_bytes", "Signature bytes",
        base.NONE, "A signature that cannot be read"),
    count = ProtoField.uint32("dgramlink-ulp.count", "Count", base.DEC, nil, nil,
        "Datagrams in the packet"),
    sequence = ProtoField.uint32("dgramlink-ulp.sequence", "Sequence", base.DEC, nil, nil,
        "This datagram's place in its packet, from 1"),
    version = ProtoField.uint16("dgramlink-ulp.version", "Version", base.DEC),
    type = ProtoField.uint16("dgramlink-ulp.type", "Type", base.DEC),
    length = ProtoField.uint32("dgramlink-ulp.length", "Length", base.DEC, nil, nil,
        "The packet's payload length"),
    payload = ProtoField.bytes("dgramlink-ulp.payload", "Payload"),
    payload_length = ProtoField.uint32("dgramlink-ulp.payload_length", "Payload length", base.DEC),
    trailing = ProtoField.bytes("dgramlink-ulp.trailing", "Bytes after the payload",
        base.NONE, "Bytes of a single datagram past its length, which the library ignores"),
}
ulp.fields = { uf.signature, uf.signature_bytes, uf.count, uf.sequence, uf.version, uf.type, uf.length,
               uf.payload, uf.payload_length, uf.trailing }

local function malformed(abbrev, text)
    return ProtoExpert.new(abbrev, text, expert.group.MALFORMED, expert.severity.ERROR)
end

local ue = {
    too_short = malformed("dgramlink-ulp.too_short", "Shorter than the 64-byte ULP header"),
    signature_unterminated = malformed("dgramlink-ulp.signature_unterminated",
        "The signature has no zero byte in its 56 bytes"),
    signature_not_mutf8 = malformed("dgramlink-ulp.signature_not_mutf8",
        "The signature is not modified UTF-8"),
    bad_count = malformed("dgramlink-ulp.bad_count", "Count 0"),
    bad_sequence = malformed("dgramlink-ulp.bad_sequence", "A wrong sequence"),
    no_packet_header = malformed("dgramlink-ulp.no_packet_header",
        "A first datagram shorter than its 72 bytes of headers"),
    length_past_end = malformed("dgramlink-ulp.length_past_end",
        "The length runs past the datagram's end"),
}
ulp.experts = { ue.too_short, ue.signature_unterminated, ue.signature_not_mutf8, ue.bad_count,
                ue.bad_sequence, ue.no_packet_header, ue.length_past_end }

-- Lua 5.2 (Wireshark 4.0) has no bitwise operators: bit32 serves.
local band, bor, shl, shr = bit32.band, bit32.bor, bit32.lshift, bit32.rshift

local function utf8_char(cp)
    if cp < 0x80 then return string.char(cp) end
    if cp < 0x800 then return string.char(0xC0 + shr(cp, 6), 0x80 + band(cp, 0x3F)) end
    if cp < 0x10000 then
        return string.char(0xE0 + shr(cp, 12), 0x80 + band(shr(cp, 6), 0x3F), 0x80 + band(cp, 0x3F))
    end
    return string.char(0xF0 + shr(cp, 18), 0x80 + band(shr(cp, 12), 0x3F), 0x80 + band(shr(cp, 6), 0x3F),
                       0x80 + band(cp, 0x3F))
end

local function continuation(c)
    return c ~= nil and band(c, 0xC0) == 0x80
end

-- The text of modified UTF-8 bytes (what the JVM's NewStringUTF takes): one
-- to three bytes for each UTF-16 unit, no overlong form but C0 80, no
-- four-byte form; a surrogate pair becomes its character. Nil when the bytes
-- are not modified UTF-8. U+0000 (C0 80) and a lone surrogate, which a
-- Wireshark string cannot hold, come out as U+FFFD.
local function modified_utf8(s)
    local units = {}
    local i, n = 1, #s
    while i <= n do
        local b = s:byte(i)
        if b < 0x80 then
            if b == 0 then return nil end
            units[#units + 1] = b
            i = i + 1
        elseif band(b, 0xE0) == 0xC0 then
            local c = s:byte(i + 1)
            if not continuation(c) or b == 0xC1 or (b == 0xC0 and c ~= 0x80) then return nil end
            units[#units + 1] = bor(shl(band(b, 0x1F), 6), band(c, 0x3F))
            i = i + 2
        elseif band(b, 0xF0) == 0xE0 then
            local c, d = s:byte(i + 1), s:byte(i + 2)
            if not continuation(c) or not continuation(d) or (b == 0xE0 and c < 0xA0) then return nil end
            units[#units + 1] = bor(shl(band(b, 0x0F), 12), shl(band(c, 0x3F), 6), band(d, 0x3F))
            i = i + 3
        else
            return nil
        end
    end
    local out, k = {}, 1
    while k <= #units do
        local u, v = units[k], units[k + 1]
        if u >= 0xD800 and u <= 0xDBFF and v and v >= 0xDC00 and v <= 0xDFFF then
            out[#out + 1] = utf8_char(0x10000 + shl(u - 0xD800, 10) + (v - 0xDC00))
            k = k + 2
        else
            if u == 0 or (u >= 0xD800 and u <= 0xDFFF) then u = 0xFFFD end
            out[#out + 1] = utf8_char(u)
            k = k + 1
        end
    end
    return table.concat(out)
end

-- The length and code point of the well-formed UTF-8 sequence at byte i of
-- s (no overlong form, no surrogate, nothing past U+10FFFF); nil when the
-- byte there starts none.
local function utf8_at(s, i)
    local b = s:byte(i)
    if b < 0x80 then return 1, b end
    local c = s:byte(i + 1)
    if b >= 0xC2 and b <= 0xDF then
        if not continuation(c) then return nil end
        return 2, bor(shl(band(b, 0x1F), 6), band(c, 0x3F))
    end
    local d = s:byte(i + 2)
    if b >= 0xE0 and b <= 0xEF then
        if not continuation(c) or not continuation(d) then return nil end
        if (b == 0xE0 and c < 0xA0) or (b == 0xED and c > 0x9F) then return nil end
        return 3, bor(shl(band(b, 0x0F), 12), shl(band(c, 0x3F), 6), band(d, 0x3F))
    end
    local e = s:byte(i + 3)
    if b >= 0xF0 and b <= 0xF4 then
        if not continuation(c) or not continuation(d) or not continuation(e) then return nil end
        if (b == 0xF0 and c < 0x90) or (b == 0xF4 and c > 0x8F) then return nil end
        return 4, bor(shl(band(b, 0x07), 18), shl(band(c, 0x3F), 12), shl(band(d, 0x3F), 6), band(e, 0x3F))
    end
    return nil
end

-- What a terminal may act on: C0, DEL, C1 and the bidi controls.
local function is_control(cp)
    return cp < 0x20 or (cp >= 0x7F and cp <= 0x9F) or (cp >= 0x202A and cp <= 0x202E)
        or (cp >= 0x2066 and cp <= 0x2069)
end

local function hex_bytes(s)
    return (s:gsub(".", function(c) return string.format("\\x%02x", c:byte()) end))
end

-- Texts that a sender or the file chose (a sender's address, an interface
-- name, a signature), made safe for where they go. Every mode turns a byte
-- that is not well-formed UTF-8 into \xHH, so that every text tshark prints
-- is UTF-8 and -T json parses: FIELD does only that (a field's value stays
-- as sent). COLUMN also shows line breaks, tabs and backslashes as \n, \r,
-- \t, \\ and every other control a terminal acts on (C0, DEL, C1, the bidi
-- controls U+202A-U+202E and U+2066-U+2069) as its bytes, \xHH each, so a
-- terminal running tshark gets no escape sequence and each frame stays one
-- summary line. QUOTED, for a value between double quotes, also shows a "
-- as \", so that no value ends its quotes early.
local FIELD, COLUMN, QUOTED = 1, 2, 3
local SHORT_ESCAPES = { [0x0A] = "\\n", [0x0D] = "\\r", [0x09] = "\\t", [0x5C] = "\\\\" }

local function escaped(text, mode)
    mode = mode or COLUMN
    if not text:find("[%c\\\"\127-\255]") then return text end
    local out = {}
    local i, n = 1, #text
    while i <= n do
        local length, cp = utf8_at(text, i)
        local piece
        if not length then
            piece, length = string.format("\\x%02x", text:byte(i)), 1
        else
            piece = text:sub(i, i + length - 1)
            if mode ~= FIELD then
                if SHORT_ESCAPES[cp] then
                    piece = SHORT_ESCAPES[cp]
                elseif is_control(cp) then
                    piece = hex_bytes(piece)
                elseif cp == 0x22 and mode == QUOTED then
                    piece = '\\"'
                end
            end
        end
        out[#out + 1] = piece
        i = i + length
    end
    return table.concat(out)
end

-- Info is built of this file's own words and numbers, and of texts that
-- went through escaped() on their way in.
local function info(pinfo, text)
    pinfo.cols.info:set(text)
end

function ulp.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "ULP"
    local size = tvb:len()
    local t = size > 0 and tree:add(ulp, tvb()) or tree:add(ulp)
    if size < ULP_HEADER then
        t:add_proto_expert_info(ue.too_short, string.format("Shorter than the 64-byte ULP header: %d bytes", size))
        info(pinfo, string.format("ULP, malformed: %d bytes, shorter than its header", size))
        return size
    end
    local field = tvb:raw(0, SIGNATURE_FIELD)
    local zero = field:find("\0", 1, true)
    if not zero then
        t:add(uf.signature_bytes, tvb(0, SIGNATURE_FIELD)):add_proto_expert_info(ue.signature_unterminated)
        info(pinfo, "ULP, malformed: a signature with no zero byte")
        return size
    end
    local text = modified_utf8(field:sub(1, zero - 1))
    if not text then
        t:add(uf.signature_bytes, tvb(0, zero)):add_proto_expert_info(ue.signature_not_mutf8)
        info(pinfo, "ULP, malformed: a signature that is not modified UTF-8")
        return size
    end
    t:add(uf.signature, tvb(0, zero), text)
    local count = tvb(56, 4):le_uint()
    local sequence = tvb(60, 4):le_uint()
    local count_item = t:add_le(uf.count, tvb(56, 4))
    local sequence_item = t:add_le(uf.sequence, tvb(60, 4))
    local header = string.format('ULP sig="%s" count=%u seq=%u', escaped(text, QUOTED), count, sequence)
    local wrong = false
    if count == 0 then
        count_item:add_proto_expert_info(ue.bad_count, "Count 0: a packet has one datagram at least")
        wrong = true
    end
    if sequence == 0 then
        sequence_item:add_proto_expert_info(ue.bad_sequence, "Sequence 0: sequences count from 1")
        wrong = true
    elseif count == 1 and sequence ~= 1 then
        sequence_item:add_proto_expert_info(ue.bad_sequence,
            string.format("Sequence %u in a packet of one datagram (count 1), which is sequence 1", sequence))
        wrong = true
    end
    if wrong then
        info(pinfo, header .. ", malformed: a wrong count or sequence")
        return size
    end
    local payload_offset
    local payload_size
    if sequence ~= 1 then
        payload_offset, payload_size = ULP_HEADER, size - ULP_HEADER
    else
        if size < HEADERS then
            t:add_proto_expert_info(ue.no_packet_header,
                string.format("A first datagram of %d bytes, shorter than its 72 bytes of headers", size))
            info(pinfo, header .. ", malformed: no packet header")
            return size
        end
        t:add_le(uf.version, tvb(64, 2))
        t:add_le(uf.type, tvb(66, 2))
        local length = tvb(68, 4):le_uint()
        local length_item = t:add_le(uf.length, tvb(68, 4))
        header = header .. string.format(" version=%u type=%u length=%u",
            tvb(64, 2):le_uint(), tvb(66, 2):le_uint(), length)
        if count == 1 and length > size - HEADERS then
            length_item:add_proto_expert_info(ue.length_past_end,
                string.format("Length %u runs past the datagram's end: %d bytes follow the headers",
                    length, size - HEADERS))
            info(pinfo, header .. ", malformed: the length runs past the end")
            return size
        end
        payload_offset = HEADERS
        payload_size = count == 1 and length or size - HEADERS
    end
    if payload_size > 0 then
        t:add(uf.payload, tvb(payload_offset, payload_size))
        t:add(uf.payload_length, tvb(payload_offset, payload_size), payload_size):set_generated()
    else
        t:add(uf.payload_length, payload_size):set_generated()
    end
    local rest = size - payload_offset - payload_size
    if rest > 0 then t:add(uf.trailing, tvb(payload_offset + payload_size, rest)) end
    info(pinfo, header .. string.format(" payload=%d B", payload_size))
    return size
end

---------------------------------------------------------------------------
-- dgramlink-uds: the capture writer's header before a UNIX-domain datagram

local uds = Proto("dgramlink-uds", "dgramlink UNIX-domain datagram")

local sf = {
    header_length = ProtoField.uint16("dgramlink-uds.header_length", "Header length", base.DEC),
    sender_length = ProtoField.uint16("dgramlink-uds.sender_length", "Sender address length", base.DEC),
    sender = ProtoField.string("dgramlink-uds.sender", "Sender address",
        "The sender's socket path; an abstract name is shown with '@' for its zero byte"),
    datagram_length = ProtoField.uint32("dgramlink-uds.datagram_length", "Datagram length", base.DEC),
}
uds.fields = { sf.header_length, sf.sender_length, sf.sender, sf.datagram_length }
local se = {
    bad_header = malformed("dgramlink-uds.bad_header", "A header that does not fit the frame"),
}
uds.experts = { se.bad_header }

local f_interface_name = Field.new("frame.interface_name")

-- What is wrong with a frame's header, or nil when it fits the frame.
local function bad_uds_header(tvb, size)
    if size < 4 then
        return string.format("a frame of %d bytes, shorter than its 4-byte header", size)
    end
    local header, sender_length = tvb(0, 2):uint(), tvb(2, 2):uint()
    if header < 4 + sender_length then
        return string.format("header length %d, below 4 + the sender address length %d", header, sender_length)
    end
    if header > size then
        return string.format("header length %d, longer than the frame's %d bytes", header, size)
    end
    return nil
end

function uds.dissector(tvb, pinfo, tree)
    local size = tvb:len()
    local t = size > 0 and tree:add(uds, tvb(0, math.min(size, 4))) or tree:add(uds)
    local bad = bad_uds_header(tvb, size)
    if bad then
        t:add_proto_expert_info(se.bad_header, "A header that does not fit the frame: " .. bad)
        pinfo.cols.protocol = "dgramlink-uds"
        info(pinfo, "dgramlink-uds, malformed: " .. bad)
        return size
    end
    local header = tvb(0, 2):uint()
    local sender_length = tvb(2, 2):uint()
    t:set_len(header)
    t:add(sf.header_length, tvb(0, 2))
    t:add(sf.sender_length, tvb(2, 2))
    local sender = "(no address)"
    if sender_length > 0 then
        local raw = tvb:raw(4, sender_length)
        sender = raw:byte(1) == 0 and "@" .. raw:sub(2):gsub("%z", "@") or raw
        t:add(sf.sender, tvb(4, sender_length), escaped(sender, FIELD))
    end
    t:add(sf.datagram_length, size - header):set_generated()
    pinfo.cols.src = escaped(sender)
    local name = f_interface_name()
    if name then pinfo.cols.dst = escaped(name.value) end
    if header < size then
        ulp.dissector(tvb(header):tvb(), pinfo, tree)
    else
        ulp.dissector(ByteArray.new():tvb("Datagram"), pinfo, tree)
    end
    return size
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, uds)

---------------------------------------------------------------------------
-- dgramlink-gpperfmon

local gpp = Proto("dgramlink-gpperfmon", "dgramlink gpperfmon packet")

local MAGIC = 0x78ab928d
local MIN_SIZE = 152

local gf = {
    magic = ProtoField.uint32("dgramlink-gpperfmon.magic", "Magic", base.HEX),
    version = ProtoField.int16("dgramlink-gpperfmon.version", "Version", base.DEC),
    type = ProtoField.int16("dgramlink-gpperfmon.type", "Type", base.DEC),
    tmid = ProtoField.int32("dgramlink-gpperfmon.tmid", "tmid", base.DEC),
    ssid = ProtoField.int32("dgramlink-gpperfmon.ssid", "ssid", base.DEC),
    ccnt = ProtoField.int32("dgramlink-gpperfmon.ccnt", "ccnt", base.DEC),
    segid = ProtoField.int16("dgramlink-gpperfmon.segid", "segid", base.DEC),
    nid = ProtoField.int16("dgramlink-gpperfmon.nid", "nid", base.DEC),
    rowsout = ProtoField.int64("dgramlink-gpperfmon.rowsout", "rowsout", base.DEC),
}
gpp.fields = { gf.magic, gf.version, gf.type, gf.tmid, gf.ssid, gf.ccnt, gf.segid, gf.nid, gf.rowsout }

local ge = {
    short = malformed("dgramlink-gpperfmon.short", "Shorter than 152 bytes"),
    bad_magic = malformed("dgramlink-gpperfmon.bad_magic", "A wrong magic number"),
    bad_version = malformed("dgramlink-gpperfmon.bad_version", "A wrong version"),
    bad_type = malformed("dgramlink-gpperfmon.bad_type", "A type outside 1..10"),
    not_executor = ProtoExpert.new("dgramlink-gpperfmon.not_executor",
        "Not an executor packet: the library decodes type 4 only", expert.group.UNDECODED, expert.severity.NOTE),
}
gpp.experts = { ge.short, ge.bad_magic, ge.bad_version, ge.bad_type, ge.not_executor }

gpp.prefs.udp_ports = Pref.range("UDP ports", "", "UDP ports of gpperfmon packets (such as 8888)", 65535)

function gpp.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "gpperfmon"
    local size = tvb:len()
    local t = size > 0 and tree:add(gpp, tvb()) or tree:add(gpp)
    -- The header's fields as far as the bytes go; the checks follow, in the library's order.
    local magic_item, version_item, type_item
    if size >= 4 then magic_item = t:add_le(gf.magic, tvb(0, 4)) end
    if size >= 6 then version_item = t:add_le(gf.version, tvb(4, 2)) end
    if size >= 8 then type_item = t:add_le(gf.type, tvb(6, 2)) end
    if size < MIN_SIZE then
        t:add_proto_expert_info(ge.short, string.format("Shorter than 152 bytes: %d bytes", size))
        info(pinfo, string.format("gpperfmon, malformed: %d bytes, shorter than 152", size))
        return size
    end
    local magic = tvb(0, 4):le_uint()
    if magic ~= MAGIC then
        magic_item:add_proto_expert_info(ge.bad_magic,
            string.format("Magic 0x%08x, not 0x%08x", magic, MAGIC))
        info(pinfo, string.format("gpperfmon, malformed: magic 0x%08x", magic))
        return size
    end
    local version = tvb(4, 2):le_int()
    if version ~= 5 then
        version_item:add_proto_expert_info(ge.bad_version, string.format("Version %d, not 5", version))
        info(pinfo, string.format("gpperfmon, malformed: version %d", version))
        return size
    end
    local type = tvb(6, 2):le_int()
    if type < 1 or type > 10 then
        type_item:add_proto_expert_info(ge.bad_type, string.format("Type %d, outside 1..10", type))
        info(pinfo, string.format("gpperfmon, malformed: type %d", type))
        return size
    end
    if type ~= 4 then
        type_item:add_proto_expert_info(ge.not_executor,
            string.format("Type %d: not an executor packet (type 4), which the library takes and does not decode",
                type))
        info(pinfo, string.format("gpperfmon type %d", type))
        return size
    end
    t:add_le(gf.tmid, tvb(8, 4))
    t:add_le(gf.ssid, tvb(12, 4))
    t:add_le(gf.ccnt, tvb(16, 4))
    t:add_le(gf.segid, tvb(20, 2))
    t:add_le(gf.nid, tvb(28, 2))
    t:add_le(gf.rowsout, tvb(144, 8))
    info(pinfo, string.format("gpperfmon executor tmid=%d ssid=%d ccnt=%d segid=%d nid=%d rowsout=%s",
        tvb(8, 4):le_int(), tvb(12, 4):le_int(), tvb(16, 4):le_int(), tvb(20, 2):le_int(),
        tvb(28, 2):le_int(), tostring(tvb(144, 8):le_int64())))
    return size
end

local udp_port = DissectorTable.get("udp.port")
udp_port:add_for_decode_as(gpp)
local registered_ports = ""

function gpp.prefs_changed()
    local ports = tostring(gpp.prefs.udp_ports)
    if ports == registered_ports then return end
    if registered_ports ~= "" then udp_port:remove(registered_ports, gpp) end
    if ports ~= "" then udp_port:add(ports, gpp) end
    registered_ports = ports
end

-- Every UDP datagram of a dgramlink capture's UDP interface, whatever its
-- ports (unless a dissector of another protocol claims one of them first).
local f_interface_description = Field.new("frame.interface_description")

gpp:register_heuristic("udp", function(tvb, pinfo, tree)
    local description = f_interface_description()
    if not description or description.value ~= UDP_INTERFACE then return false end
    gpp.dissector(tvb, pinfo, tree)
    return true
end)
