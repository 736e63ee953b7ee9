package main

import (
	"strings"
)

// node is a generic element tree of a request, so that the log can tell an absent element from an empty one.
type node struct {
	qname string // as written, prefix included
	name  string // without the prefix
	// The unqualified "type" attribute (xsi:type must not hide a reference's own type).
	typ      string
	children []*node
	text     string
}

func (n *node) child(name string) *node {
	if n == nil {
		return nil
	}
	for _, c := range n.children {
		if c.name == name {
			return c
		}
	}
	return nil
}

func (n *node) all(name string) []*node {
	var out []*node
	if n == nil {
		return out
	}
	for _, c := range n.children {
		if c.name == name {
			out = append(out, c)
		}
	}
	return out
}

func (n *node) value() string {
	if n == nil {
		return ""
	}
	return n.text
}

// Ref is a managed object reference as the log writes it.
type Ref struct {
	Type  string `json:"type"`
	Value string `json:"value"`
}

func refOf(n *node) *Ref {
	if n == nil {
		return nil
	}
	return &Ref{Type: n.typ, Value: n.text}
}

type PropSpecLog struct {
	Type    string   `json:"type"`
	All     *string  `json:"all,omitempty"`
	PathSet []string `json:"pathSet"`
}

type ObjectSpecLog struct {
	Obj       *Ref    `json:"obj"`
	Skip      *string `json:"skip,omitempty"`
	SelectSet int     `json:"selectSet"`
	// The traversal specs of the selectSet, as sent.
	Traversal []TraversalLog `json:"traversal,omitempty"`
}

type TraversalLog struct {
	Type string  `json:"type"`
	Path string  `json:"path"`
	Skip *string `json:"skip,omitempty"`
}

type MetricIdLog struct {
	CounterID string `json:"counterId"`
	Instance  string `json:"instance"`
}

type QuerySpecLog struct {
	Entity     *Ref          `json:"entity"`
	StartTime  *string       `json:"startTime,omitempty"`
	EndTime    *string       `json:"endTime,omitempty"`
	MaxSample  *string       `json:"maxSample,omitempty"`
	IntervalID *string       `json:"intervalId,omitempty"`
	Format     *string       `json:"format,omitempty"`
	MetricID   []MetricIdLog `json:"metricId"`
}

// Entry is one line of the request log.
type Entry struct {
	Seq         int    `json:"seq"`
	Operation   string `json:"operation"`
	This        *Ref   `json:"this,omitempty"`
	ContentType string `json:"contentType"`
	SOAPAction  string `json:"soapAction"`
	Session     string `json:"session"`

	UserName *string `json:"userName,omitempty"`
	Password *string `json:"password,omitempty"`
	Locale   *string `json:"locale,omitempty"`

	SpecSet   *int            `json:"specSet,omitempty"`
	PropSet   []PropSpecLog   `json:"propSet,omitempty"`
	ObjectSet []ObjectSpecLog `json:"objectSet,omitempty"`
	// reportMissingObjectsInResults, when the filter spec carried it
	ReportMissing *string `json:"reportMissingObjectsInResults,omitempty"`
	// RetrievePropertiesEx: options.maxObjects as sent; the objects a page answered and the token it gave.
	MaxObjects *string `json:"maxObjects,omitempty"`
	Objects    *int    `json:"objects,omitempty"`
	NewToken   string  `json:"newToken,omitempty"`
	// Continue and CancelRetrievePropertiesEx: the token sent and the property spec types of the retrieval
	// it belongs to, joined by "," ("" for a token not known).
	Token         *string `json:"token,omitempty"`
	RetrievalType string  `json:"retrievalType,omitempty"`

	Container *Ref     `json:"container,omitempty"`
	Types     []string `json:"types,omitempty"`
	Recursive *string  `json:"recursive,omitempty"`

	QuerySpec []QuerySpecLog `json:"querySpec,omitempty"`
	// QueryPerfProviderSummary
	Entity *Ref `json:"entity,omitempty"`

	// What was answered.
	Status     int    `json:"status"`
	Fault      string `json:"fault,omitempty"`
	Injected   string `json:"injected,omitempty"`
	NewSession string `json:"newSession,omitempty"`
	Error      string `json:"error,omitempty"`
	// After this request: the Logins that made a session and the Logouts that ended one, so far, and the
	// sessions open (an idle session that expired is no longer open).
	Logins       *int `json:"logins,omitempty"`
	Logouts      *int `json:"logouts,omitempty"`
	OpenSessions *int `json:"openSessions,omitempty"`

	// The request's XML elements (start tags), and the limit that refused it ("max_elements",
	// "max_query_specs", "max_query_metrics").
	Elements int    `json:"elements"`
	Limit    string `json:"limit,omitempty"`

	// Sizes of the request and answer bodies in bytes (the answer as made, before a cut_after), and the
	// time from the request's last byte to the answer made, in microseconds (an injected delay included).
	RequestBytes int   `json:"requestBytes"`
	AnswerBytes  int   `json:"answerBytes"`
	AnswerMicros int64 `json:"answerMicros"`
	// When the request's head was read and when its answer was fully written, in microseconds since the
	// simulator started, on one monotonic clock; answered is absent for answers that are not sent whole at once.
	ArrivalMicros  int64  `json:"arrivalMicros"`
	AnsweredMicros *int64 `json:"answeredMicros,omitempty"`
}

// retrievalType is the property specs' types of a retrieval, joined by ",", or those of the retrieval a
// token continues.
func (e *Entry) retrievalType() string {
	if len(e.PropSet) == 0 {
		return e.RetrievalType
	}
	types := make([]string, len(e.PropSet))
	for i, p := range e.PropSet {
		types[i] = p.Type
	}
	return strings.Join(types, ",")
}

func optText(n *node) *string {
	if n == nil {
		return nil
	}
	t := n.text
	return &t
}

// describe fills the request part of a log entry from the SOAP envelope; the method element is returned too.
func describe(body []byte, e *Entry) *node {
	doc, elements, err := parseXML(body)
	e.Elements = elements
	if err != nil {
		e.Error = "request is not XML: " + err.Error()
		return nil
	}
	env := doc.child("Envelope")
	b := env.child("Body")
	if b == nil || len(b.children) == 0 {
		e.Error = "request has no SOAP body"
		return nil
	}
	m := b.children[0]
	e.Operation = m.name
	e.This = refOf(m.child("_this"))
	switch m.name {
	case "Login":
		e.UserName = optText(m.child("userName"))
		e.Password = optText(m.child("password"))
		e.Locale = optText(m.child("locale"))
	case "RetrieveProperties", "RetrievePropertiesEx":
		specs := m.all("specSet")
		n := len(specs)
		e.SpecSet = &n
		for _, s := range specs {
			for _, p := range s.all("propSet") {
				ps := PropSpecLog{Type: p.child("type").value(), All: optText(p.child("all")), PathSet: []string{}}
				for _, path := range p.all("pathSet") {
					ps.PathSet = append(ps.PathSet, path.text)
				}
				e.PropSet = append(e.PropSet, ps)
			}
			for _, o := range s.all("objectSet") {
				spec := ObjectSpecLog{
					Obj: refOf(o.child("obj")), Skip: optText(o.child("skip")), SelectSet: len(o.all("selectSet")),
				}
				for _, t := range o.all("selectSet") {
					spec.Traversal = append(spec.Traversal, TraversalLog{
						Type: t.child("type").value(), Path: t.child("path").value(), Skip: optText(t.child("skip")),
					})
				}
				e.ObjectSet = append(e.ObjectSet, spec)
			}
			if r := s.child("reportMissingObjectsInResults"); r != nil {
				e.ReportMissing = optText(r)
			}
		}
		e.MaxObjects = optText(m.child("options").child("maxObjects"))
	case "CreateContainerView":
		e.Container = refOf(m.child("container"))
		e.Types = []string{}
		for _, t := range m.all("type") {
			e.Types = append(e.Types, t.text)
		}
		e.Recursive = optText(m.child("recursive"))
	case "QueryPerfProviderSummary":
		e.Entity = refOf(m.child("entity"))
	case "QueryPerf":
		e.QuerySpec = []QuerySpecLog{}
		for _, q := range m.all("querySpec") {
			ql := QuerySpecLog{
				Entity:     refOf(q.child("entity")),
				StartTime:  optText(q.child("startTime")),
				EndTime:    optText(q.child("endTime")),
				MaxSample:  optText(q.child("maxSample")),
				IntervalID: optText(q.child("intervalId")),
				Format:     optText(q.child("format")),
				MetricID:   []MetricIdLog{},
			}
			for _, id := range q.all("metricId") {
				ql.MetricID = append(ql.MetricID, MetricIdLog{
					CounterID: strings.TrimSpace(id.child("counterId").value()),
					Instance:  id.child("instance").value(),
				})
			}
			e.QuerySpec = append(e.QuerySpec, ql)
		}
	}
	return m
}
