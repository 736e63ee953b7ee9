package main

import (
	"bytes"
	"encoding/xml"
	"fmt"
	"strconv"
	"strings"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/simulator/vpx"
	"github.com/vmware/govmomi/vim25/types"
)

const sampleSeconds = 20

type seriesKey struct {
	entity   string
	counter  int32
	instance string
}

// perfAnswers writes QueryPerf answers itself: every 20-second sample of the window, oldest first, with the
// values the scenario chose. The stock encoder would drop zero samples, and the stock handler adds noise.
type perfAnswers struct {
	def          *PerfDef
	inv          *Inventory
	series       map[seriesKey][]int64
	missing      map[seriesKey]bool
	counterByKey map[int32]types.PerfCounterInfo
}

func counterName(c types.PerfCounterInfo) string {
	return c.GroupInfo.GetElementDescription().Key + "." + c.NameInfo.GetElementDescription().Key + "." + string(c.RollupType)
}

func newPerfAnswers(def *PerfDef, inv *Inventory) (*perfAnswers, error) {
	p := &perfAnswers{def: def, inv: inv, series: map[seriesKey][]int64{}, missing: map[seriesKey]bool{},
		counterByKey: map[int32]types.PerfCounterInfo{}}
	pm := simulator.Map.Get(*vpx.ServiceContent.PerfManager).(*simulator.PerformanceManager)
	byName := map[string]int32{}
	for _, c := range pm.PerfCounter {
		p.counterByKey[c.Key] = c
		if _, seen := byName[counterName(c)]; !seen {
			byName[counterName(c)] = c.Key
		}
	}
	resolve := func(c Counter) (int32, error) {
		if c.Name == "" {
			return c.Key, nil
		}
		key, ok := byName[c.Name]
		if !ok {
			return 0, fmt.Errorf("perf: unknown counter %q", c.Name)
		}
		return key, nil
	}
	for i, s := range def.Series {
		key, err := resolve(s.Counter)
		if err != nil {
			return nil, err
		}
		var entities []string
		switch {
		case s.Entity != "":
			entities = []string{s.Entity}
		case s.Name != "":
			for _, ref := range inv.byName[s.Name] {
				if s.Type == "" || s.Type == ref.Type {
					entities = append(entities, ref.Value)
				}
			}
			if len(entities) == 0 {
				return nil, fmt.Errorf("perf: series[%d]: no object named %q", i, s.Name)
			}
		default:
			return nil, fmt.Errorf("perf: series[%d]: want entity or name", i)
		}
		if !s.Missing && len(s.Values) == 0 {
			return nil, fmt.Errorf("perf: series[%d]: want values or missing", i)
		}
		for _, e := range entities {
			k := seriesKey{e, key, s.Instance}
			if s.Missing {
				p.missing[k] = true
			} else {
				p.series[k] = s.Values
			}
		}
	}
	// Counter instance lists may be keyed by counter name; store them by key.
	named := map[string][]string{}
	for k, v := range def.CounterInstances {
		if n, err := strconv.Atoi(k); err == nil {
			named[strconv.Itoa(n)] = v
			continue
		}
		key, err := resolve(Counter{Name: k})
		if err != nil {
			return nil, err
		}
		named[strconv.Itoa(int(key))] = v
	}
	def.CounterInstances = named
	return p, nil
}

// instances lists what "*" stands for, for one entity and counter.
func (p *perfAnswers) instances(entity types.ManagedObjectReference, counter int32) []string {
	if list, ok := p.def.CounterInstances[strconv.Itoa(int(counter))]; ok {
		return list
	}
	if c, ok := p.counterByKey[counter]; ok && c.GroupInfo.GetElementDescription().Key == "datastore" {
		out := []string{""}
		seen := map[string]bool{}
		for _, ds := range p.inv.datastores[entity] {
			if !seen[ds] {
				seen[ds] = true
				out = append(out, ds)
			}
		}
		return out
	}
	if list, ok := p.def.Instances[entity.Type]; ok {
		return list
	}
	switch entity.Type {
	case "VirtualMachine":
		return []string{"", "0", "1"}
	case "HostSystem":
		return []string{"", "0", "1", "2", "3"}
	}
	return []string{""}
}

// derived is the value of sample i (oldest first) of a series that the scenario does not list: stable for
// one entity, counter and instance, with -1 (no sample) now and then.
func derived(k seriesKey, i int) int64 {
	s := int64(k.counter) * 31
	for _, b := range []byte(k.entity) {
		s += int64(b)
	}
	for _, b := range []byte(k.instance) {
		s += 7 * int64(b)
	}
	if (s+int64(i))%9 == 0 {
		return -1
	}
	return (s*13 + int64(i)*101) % 1000
}

// values fills out with the samples of one series, oldest first.
func (p *perfAnswers) values(k seriesKey, out []int64) []int64 {
	list, ok := p.series[k]
	if !ok {
		list = p.def.Default
	}
	for i := range out {
		if len(list) == 0 {
			out[i] = derived(k, i)
		} else {
			out[i] = list[i%len(list)]
		}
	}
	return out
}

var dateTimeLayouts = []string{time.RFC3339Nano, "2006-01-02T15:04:05.999999999", "2006-01-02T15:04:05.999999999Z0700"}

func parseDateTime(text string) (time.Time, error) {
	text = strings.TrimSpace(text)
	for _, l := range dateTimeLayouts {
		if t, err := time.Parse(l, text); err == nil {
			return t, nil
		}
	}
	return time.Time{}, fmt.Errorf("not an xsd:dateTime: %q", text)
}

// samples gives the sample times of a window: every multiple of the period (seconds) after start and up to end.
func samples(start, end time.Time, period int64) []time.Time {
	step := period * int64(time.Second)
	first := start.UnixNano()
	q := first / step
	if first < 0 && first%step != 0 {
		q--
	}
	var out []time.Time
	for t := (q + 1) * step; t <= end.UnixNano(); t += step {
		out = append(out, time.Unix(0, t).UTC())
	}
	return out
}

func escape(s string) string {
	if plainText(s) {
		return s
	}
	var b bytes.Buffer
	_ = xml.EscapeText(&b, []byte(s))
	return b.String()
}

// plainText tells whether s needs no escaping: no markup characters, no control characters, valid UTF-8.
func plainText(s string) bool {
	for i := 0; i < len(s); i++ {
		c := s[i]
		if c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' {
			return false
		}
	}
	return true
}

type perfError struct {
	code, text, detail string
}

// answer writes the QueryPerf response body, or returns the fault to send instead.
func (p *perfAnswers) answer(method *node) ([]byte, *perfError) {
	specs := method.all("querySpec")
	// About what 17 series of 3 samples take, so that the buffer rarely grows.
	b := make([]byte, 0, 512+len(specs)*3072)
	b = append(b, envelopeStart...)
	b = append(b, `<QueryPerfResponse xmlns="urn:vim25">`...)
	for _, q := range specs {
		ent := refOf(q.child("entity"))
		if ent == nil {
			return nil, &perfError{"ServerFaultCode", "A specified parameter was not correct: querySpec.entity", "InvalidArgument"}
		}
		ref := types.ManagedObjectReference{Type: ent.Type, Value: ent.Value}
		if simulator.Map.Get(ref) == nil {
			return nil, &perfError{"ServerFaultCode", fmt.Sprintf("The object '%s:%s' has already been deleted or has not been completely created", ref.Type, ref.Value), "ManagedObjectNotFound"}
		}
		if _, ok := vpx.MetricData[ref.Type]; !ok {
			return nil, &perfError{"ServerFaultCode", "A specified parameter was not correct: querySpec.entity", "InvalidArgument"}
		}
		end := time.Now()
		if n := q.child("endTime"); n != nil {
			t, err := parseDateTime(n.text)
			if err != nil {
				return nil, &perfError{"ServerFaultCode", "A specified parameter was not correct: querySpec.endTime", "InvalidArgument"}
			}
			end = t
		}
		start := end.Add(-time.Hour)
		if n := q.child("startTime"); n != nil {
			t, err := parseDateTime(n.text)
			if err != nil {
				return nil, &perfError{"ServerFaultCode", "A specified parameter was not correct: querySpec.startTime", "InvalidArgument"}
			}
			start = t
		}
		w, werr := p.windowOf(ref, q, end)
		if werr != nil {
			return nil, werr
		}
		var times []time.Time
		if !w.none {
			times = samples(start, w.latest, w.period)
		}
		b = append(b, `<returnval xsi:type="PerfEntityMetric"><entity type="`...)
		b = append(b, escape(ref.Type)...)
		b = append(b, `">`...)
		b = append(b, escape(ref.Value)...)
		b = append(b, `</entity>`...)
		for _, t := range times {
			b = append(b, `<sampleInfo><timestamp>`...)
			b = t.AppendFormat(b, "2006-01-02T15:04:05Z")
			b = append(b, `</timestamp><interval>`...)
			b = strconv.AppendInt(b, w.period, 10)
			b = append(b, `</interval></sampleInfo>`...)
		}
		if len(times) == 0 {
			b = append(b, `</returnval>`...)
			continue
		}
		values := make([]int64, len(times))
		for _, id := range q.all("metricId") {
			counter, err := strconv.ParseInt(strings.TrimSpace(id.child("counterId").value()), 10, 32)
			if err != nil {
				return nil, &perfError{"ServerFaultCode", "A specified parameter was not correct: querySpec.metricId", "InvalidArgument"}
			}
			instance := id.child("instance").value()
			list := []string{instance}
			if instance == "*" {
				list = p.instances(ref, int32(counter))
			}
			for _, inst := range list {
				k := seriesKey{ref.Value, int32(counter), inst}
				if p.missing[k] {
					continue
				}
				b = append(b, `<value xsi:type="PerfMetricIntSeries"><id><counterId>`...)
				b = strconv.AppendInt(b, counter, 10)
				b = append(b, `</counterId><instance>`...)
				b = append(b, escape(inst)...)
				b = append(b, `</instance></id>`...)
				var got []int64
				if w.historical {
					got = p.historicalValues(k, w, times, values)
				} else {
					got = p.values(k, values)
				}
				for _, v := range got {
					b = append(b, `<value>`...)
					b = strconv.AppendInt(b, v, 10)
					b = append(b, `</value>`...)
				}
				b = append(b, `</value>`...)
			}
		}
		b = append(b, `</returnval>`...)
	}
	b = append(b, `</QueryPerfResponse>`...)
	b = append(b, envelopeEnd...)
	return b, nil
}
