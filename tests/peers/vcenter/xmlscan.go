package main

import (
	"bytes"
	"fmt"
	"strconv"
	"strings"
	"unicode/utf8"
)

// scanner reads a request document into a node tree in one pass. The requests of a large pass are hundreds
// of thousands of elements; the standard decoder's garbage per token made the simulator the slow peer.
// It checks well-formedness as that decoder does: names, attribute syntax, references, characters, nesting.
type scanner struct {
	data     []byte
	at       int
	elements int
	names    map[string]string // one string per distinct name
}

type syntaxError struct {
	offset int
	what   string
}

func (e *syntaxError) Error() string {
	return fmt.Sprintf("XML syntax error at byte %d: %s", e.offset, e.what)
}

// parseXML also counts the document's elements (start tags), as far as it got when it fails.
func parseXML(data []byte) (*node, int, error) {
	s := &scanner{data: data, names: map[string]string{}}
	root, err := s.document()
	return root, s.elements, err
}

func (s *scanner) fail(what string) error { return &syntaxError{s.at, what} }

func (s *scanner) document() (*node, error) {
	if !utf8.Valid(s.data) {
		return nil, &syntaxError{0, "invalid UTF-8"}
	}
	for i, c := range s.data {
		if c < 0x20 && c != '\t' && c != '\n' && c != '\r' {
			return nil, &syntaxError{i, "illegal character code " + strconv.Itoa(int(c))}
		}
	}
	root := &node{name: "#document"}
	stack := []*node{root}
	for s.at < len(s.data) {
		top := stack[len(stack)-1]
		if s.data[s.at] != '<' {
			text, err := s.text()
			if err != nil {
				return nil, err
			}
			if len(stack) == 1 && strings.Trim(text, " \t\r\n") != "" {
				return nil, s.fail("text outside the root element")
			}
			top.text += text
			continue
		}
		rest := s.data[s.at:]
		switch {
		case bytes.HasPrefix(rest, []byte("<!--")):
			if err := s.skipPast("--", 4); err != nil {
				return nil, err
			}
			if !s.take('>') {
				return nil, s.fail("-- inside a comment")
			}
		case bytes.HasPrefix(rest, []byte("<![CDATA[")):
			if len(stack) == 1 {
				return nil, s.fail("CDATA outside the root element")
			}
			start := s.at + 9
			if err := s.skipPast("]]>", 9); err != nil {
				return nil, err
			}
			top.text += normalizeNewlines(string(s.data[start : s.at-3]))
		case bytes.HasPrefix(rest, []byte("<?")):
			if err := s.instruction(); err != nil {
				return nil, err
			}
		case bytes.HasPrefix(rest, []byte("<!")):
			return nil, s.fail("declarations are not supported")
		case bytes.HasPrefix(rest, []byte("</")):
			s.at += 2
			name, err := s.name()
			if err != nil {
				return nil, err
			}
			s.space()
			if !s.take('>') {
				return nil, s.fail("end tag without >")
			}
			if len(stack) == 1 || name != top.qname {
				return nil, s.fail(fmt.Sprintf("element <%s> closed by </%s>", top.qname, name))
			}
			stack = stack[:len(stack)-1]
		default:
			n, closed, err := s.startTag()
			if err != nil {
				return nil, err
			}
			top.children = append(top.children, n)
			if !closed {
				stack = append(stack, n)
			}
		}
	}
	if len(stack) != 1 {
		return nil, s.fail("unclosed element <" + stack[len(stack)-1].qname + ">")
	}
	return root, nil
}

// startTag reads "<name attr='v' ...>" or its self-closing form.
func (s *scanner) startTag() (*node, bool, error) {
	s.at++
	qname, err := s.name()
	if err != nil {
		return nil, false, err
	}
	s.elements++
	n := &node{qname: qname, name: localName(qname)}
	for {
		spaced := s.space()
		switch {
		case s.take('>'):
			return n, false, nil
		case s.take('/'):
			if !s.take('>') {
				return nil, false, s.fail("/ without >")
			}
			return n, true, nil
		case !spaced:
			return nil, false, s.fail("attribute without white space before it")
		}
		attr, err := s.name()
		if err != nil {
			return nil, false, err
		}
		s.space()
		if !s.take('=') {
			return nil, false, s.fail("attribute " + attr + " without a value")
		}
		s.space()
		value, err := s.attrValue()
		if err != nil {
			return nil, false, err
		}
		// Only the unqualified type: xsi:type must not hide a reference's own type.
		if attr == "type" {
			n.typ = value
		}
	}
}

func isNameByte(c byte, first bool) bool {
	switch {
	case c >= 'a' && c <= 'z', c >= 'A' && c <= 'Z', c == '_', c == ':', c >= 0x80:
		return true
	case c >= '0' && c <= '9', c == '-', c == '.':
		return !first
	}
	return false
}

func (s *scanner) name() (string, error) {
	start := s.at
	for s.at < len(s.data) && isNameByte(s.data[s.at], s.at == start) {
		s.at++
	}
	if s.at == start {
		return "", s.fail("expected a name")
	}
	raw := s.data[start:s.at]
	if name, ok := s.names[string(raw)]; ok {
		return name, nil
	}
	name := string(raw)
	s.names[name] = name
	return name, nil
}

// instruction skips "<?target ...?>"; the XML declaration must name version 1.0 and UTF-8, if anything.
func (s *scanner) instruction() error {
	start := s.at
	s.at += 2
	target, err := s.name()
	if err != nil {
		return err
	}
	s.at = start
	if err := s.skipPast("?>", 2); err != nil {
		return err
	}
	if target != "xml" {
		return nil
	}
	content := string(s.data[start+5 : s.at-2])
	if v := pseudoAttr(content, "version"); v != "" && v != "1.0" {
		return &syntaxError{start, "unsupported XML version " + strconv.Quote(v)}
	}
	if e := pseudoAttr(content, "encoding"); e != "" && !strings.EqualFold(e, "utf-8") {
		return &syntaxError{start, "unsupported encoding " + strconv.Quote(e)}
	}
	return nil
}

// pseudoAttr is the value of name="..." (or '...') in an XML declaration, "" when absent.
func pseudoAttr(content, name string) string {
	i := strings.Index(content, name)
	if i < 0 {
		return ""
	}
	rest := strings.TrimLeft(content[i+len(name):], " \t\r\n")
	if !strings.HasPrefix(rest, "=") {
		return ""
	}
	rest = strings.TrimLeft(rest[1:], " \t\r\n")
	if rest == "" || (rest[0] != '"' && rest[0] != '\'') {
		return ""
	}
	end := strings.IndexByte(rest[1:], rest[0])
	if end < 0 {
		return ""
	}
	return rest[1 : 1+end]
}

// localName drops a prefix the way the standard decoder does: only one colon, with a name on both sides.
func localName(qname string) string {
	if i := strings.IndexByte(qname, ':'); i >= 1 && i < len(qname)-1 && strings.Count(qname, ":") == 1 {
		return qname[i+1:]
	}
	return qname
}

// space skips white space and tells whether there was any.
func (s *scanner) space() bool {
	start := s.at
	for s.at < len(s.data) && strings.IndexByte(" \t\r\n", s.data[s.at]) >= 0 {
		s.at++
	}
	return s.at > start
}

func (s *scanner) take(c byte) bool {
	if s.at < len(s.data) && s.data[s.at] == c {
		s.at++
		return true
	}
	return false
}

// skipPast moves behind the next `end`, looking from `skip` bytes on.
func (s *scanner) skipPast(end string, skip int) error {
	i := bytes.Index(s.data[s.at+skip:], []byte(end))
	if i < 0 {
		return s.fail("unterminated " + string(s.data[s.at:s.at+skip]))
	}
	s.at += skip + i + len(end)
	return nil
}

func (s *scanner) attrValue() (string, error) {
	if s.at >= len(s.data) || (s.data[s.at] != '"' && s.data[s.at] != '\'') {
		return "", s.fail("attribute value without quotes")
	}
	quote := s.data[s.at]
	s.at++
	end := bytes.IndexByte(s.data[s.at:], quote)
	if end < 0 {
		return "", s.fail("unterminated attribute value")
	}
	raw := s.data[s.at : s.at+end]
	if bytes.IndexByte(raw, '<') >= 0 {
		return "", s.fail("< in an attribute value")
	}
	value, err := s.decode(raw)
	s.at += end + 1
	return value, err
}

// text reads character data up to the next "<".
func (s *scanner) text() (string, error) {
	end := bytes.IndexByte(s.data[s.at:], '<')
	if end < 0 {
		end = len(s.data) - s.at
	}
	raw := s.data[s.at : s.at+end]
	if i := bytes.Index(raw, []byte("]]>")); i >= 0 {
		return "", &syntaxError{s.at + i, "]]> outside a CDATA section"}
	}
	value, err := s.decode(raw)
	s.at += end
	return value, err
}

// decode resolves the references and line ends of raw text.
func (s *scanner) decode(raw []byte) (string, error) {
	if bytes.IndexByte(raw, '&') < 0 && bytes.IndexByte(raw, '\r') < 0 {
		return string(raw), nil
	}
	var out strings.Builder
	for i := 0; i < len(raw); i++ {
		switch c := raw[i]; c {
		case '\r':
			// CR LF and a lone CR read as LF, as an XML reader must; a CR written as &#xD; stays.
			out.WriteByte('\n')
			if i+1 < len(raw) && raw[i+1] == '\n' {
				i++
			}
		case '&':
			semi := bytes.IndexByte(raw[i:], ';')
			if semi < 0 {
				return "", &syntaxError{s.at + i, "& without ;"}
			}
			r, ok := reference(string(raw[i+1 : i+semi]))
			if !ok {
				return "", &syntaxError{s.at + i, "invalid reference " + string(raw[i:i+semi+1])}
			}
			out.WriteRune(r)
			i += semi
		default:
			out.WriteByte(c)
		}
	}
	return out.String(), nil
}

func reference(name string) (rune, bool) {
	switch name {
	case "lt":
		return '<', true
	case "gt":
		return '>', true
	case "amp":
		return '&', true
	case "quot":
		return '"', true
	case "apos":
		return '\'', true
	}
	var n uint64
	var err error
	switch {
	case strings.HasPrefix(name, "#x"):
		n, err = strconv.ParseUint(name[2:], 16, 32)
	case strings.HasPrefix(name, "#"):
		n, err = strconv.ParseUint(name[1:], 10, 32)
	default:
		return 0, false
	}
	r := rune(n)
	if err != nil || !xmlChar(r) {
		return 0, false
	}
	return r, true
}

func xmlChar(r rune) bool {
	return r == '\t' || r == '\n' || r == '\r' || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
		(r >= 0x10000 && r <= 0x10FFFF)
}

// normalizeNewlines turns CR LF and a lone CR into LF.
func normalizeNewlines(s string) string {
	return strings.ReplaceAll(strings.ReplaceAll(s, "\r\n", "\n"), "\r", "\n")
}
